# The readers of the format table (src/pictures/PictureFormats.cpp), read from its rows'
# `.id` and `.extensions` when the build is configured, so that the table stays the one
# list of them. Sets KELDORA_READERS (the ids, in table order, once each) and writes
# fuzz-readers.txt in the build folder: a line for each reader, its id and then the
# extensions of its rows, which the fuzz scripts read. test_regressions holds the file
# against the table itself. Editing the table configures again.
set(keldora_table ${CMAKE_SOURCE_DIR}/src/pictures/PictureFormats.cpp)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${keldora_table})
file(READ ${keldora_table} keldora_table_text)
# Designated initialisers come in the struct's order, so `.extensions` follows `.id`, at
# most a line's comment between them.
string(REGEX MATCHALL "\\.id = \"[a-z0-9_]+\",[ ]*(//[^\n]*)?[ \n]*\\.extensions = [{][^}]*[}]"
       keldora_rows "${keldora_table_text}")
if(NOT keldora_rows)
  message(FATAL_ERROR "No reader rows (.id = \"...\", .extensions = {...}) found in ${keldora_table}")
endif()

set(KELDORA_READERS)
foreach(row IN LISTS keldora_rows)
  string(REGEX REPLACE "^\\.id = \"([a-z0-9_]+)\".*$" "\\1" id "${row}")
  string(REGEX REPLACE "^.*[{]([^}]*)[}]$" "\\1" quoted "${row}")
  string(REGEX MATCHALL "\"[^\"]+\"" quoted "${quoted}")
  string(REPLACE "\"" "" extensions "${quoted}")
  if(NOT id IN_LIST KELDORA_READERS)
    list(APPEND KELDORA_READERS ${id})
    set(keldora_extensions_${id})
  endif()
  list(APPEND keldora_extensions_${id} ${extensions})
endforeach()

set(KELDORA_READER_LIST_FILE ${CMAKE_BINARY_DIR}/fuzz-readers.txt)
set(keldora_lines "")
foreach(id IN LISTS KELDORA_READERS)
  list(JOIN keldora_extensions_${id} " " joined)
  string(APPEND keldora_lines "${id} ${joined}\n")
endforeach()
file(CONFIGURE OUTPUT ${KELDORA_READER_LIST_FILE} CONTENT "${keldora_lines}")
