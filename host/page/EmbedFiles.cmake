# Writes OUTPUT, a C++ header holding each file of INPUTS ('|'-separated paths) as a byte array
# in namespace NAMESPACE, named after the file with its dots as underscores: listening.js becomes
# listening_js and listening_jsSize. Run at build time with cmake -P, so an edited file is
# embedded again.
string(REPLACE "|" ";" inputs "${INPUTS}")
set(content "// Made by EmbedFiles.cmake from the files in host/page; edit those.\n#pragma once\n\nnamespace ${NAMESPACE}\n{\n")

foreach(input IN LISTS inputs)
    get_filename_component(name "${input}" NAME)
    string(MAKE_C_IDENTIFIER "${name}" identifier)
    file(READ "${input}" hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND content "inline constexpr unsigned char ${identifier}[] = { ${bytes} };\ninline constexpr int ${identifier}Size = ${size};\n\n")
endforeach()

string(APPEND content "} // namespace ${NAMESPACE}\n")
file(WRITE "${OUTPUT}" "${content}")
