# Writes a C++ file that holds text files as character arrays, so that a program ships
# them inside itself (the web page). Run as a build step:
#   cmake -DOUT=file.cpp "-DTEXTS=kName=path|kOther=path" -P EmbedTexts.cmake
set(_content "// Generated from the files named below by cmake/EmbedTexts.cmake; edit those.\n")
string(REPLACE "|" ";" _texts "${TEXTS}")
foreach(_pair IN LISTS _texts)
  string(REGEX MATCH "^([A-Za-z0-9_]+)=(.+)$" _match "${_pair}")
  if(NOT _match)
    message(FATAL_ERROR "EmbedTexts: ${_pair} is not NAME=FILE")
  endif()
  set(_name ${CMAKE_MATCH_1})
  set(_file ${CMAKE_MATCH_2})
  file(READ "${_file}" _text)
  if(_text MATCHES "\\)vavi_text\"")
    message(FATAL_ERROR "EmbedTexts: ${_file} holds the raw string's end mark")
  endif()
  get_filename_component(_shown "${_file}" NAME)
  string(APPEND _content "\n// ${_shown}\nextern const char ${_name}[];\nconst char ${_name}[] = R\"vavi_text(${_text})vavi_text\";\n")
endforeach()
# Rewritten only when it changes, so that an unchanged page compiles nothing again.
file(WRITE "${OUT}.new" "${_content}")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
