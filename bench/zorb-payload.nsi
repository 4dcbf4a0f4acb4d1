; The NSIS reference of the installation benchmark: the same payload as the Zorb installer
; installs, packed as one solid LZMA stream, installed silently into the folder given by /D=.
; makensis -DPAYLOAD=<folder> -DOUTFILE=<installer> zorb-payload.nsi
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
Name "Zorb"
OutFile "${OUTFILE}"
InstallDir "C:\ZorbBench"
RequestExecutionLevel user
SilentInstall silent

Section
  SetOutPath "$INSTDIR"
  File /r "${PAYLOAD}/*"
SectionEnd
