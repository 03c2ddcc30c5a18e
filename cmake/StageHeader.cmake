# cmake -DIN=<engine header> -DOUT=<staged header> -P StageHeader.cmake
# Copies one engine header into the staged include root, turning its engine includes
# ("core/pool.h") into the consumers' form (<halvorn/core/pool.h>). Engine headers include
# one another only with quotes and standard headers only with angle brackets.
file(READ "${IN}" text)
string(REGEX REPLACE "#include \"([^\"]+)\"" "#include <halvorn/\\1>" text "${text}")
file(WRITE "${OUT}" "${text}")
