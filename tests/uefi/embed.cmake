# cmake -DIN=file -DOUT=file.inc -P embed.cmake: the file's bytes as a C
# brace initializer's items, for an image to carry another.
file(READ ${IN} hex HEX)
string(REGEX REPLACE "(..)" "0x\\1," items "${hex}")
file(WRITE ${OUT} "${items}\n")
