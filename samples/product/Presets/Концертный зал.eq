[Equalizer]
Name=Концертный зал
Bands=3,2,0,-1,-1,0,1,2,3,3
Preamp=-2
