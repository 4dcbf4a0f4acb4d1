[Equalizer]
Name=Flat
Bands=0,0,0,0,0,0,0,0,0,0
Preamp=0
