# cmake -DIN=assets/a.js,assets/b.js -DNAME=kStatusScript -DOUT=file.cc -P embed.cmake
# writes a C++ source that defines feed_watch::NAME, a std::string_view of
# the bytes of IN's files (one or more, separated by commas) one after the
# other: the status page's files go into the binary, read at build time,
# never at run time.
string(REPLACE "," ";" files "${IN}")
set(hex "")
set(names "")
foreach(file IN LISTS files)
  file(READ ${file} part HEX)
  string(APPEND hex "${part}")
  get_filename_component(from ${file} NAME)
  list(APPEND names "assets/${from}")
endforeach()
list(JOIN names ", " from)
# An array of characters, not a string literal: a literal this long is
# past the length that compilers must take (-Woverlength-strings). Lines of
# 12 bytes.
string(REGEX REPLACE "(........................)" "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUT}.tmp
  "// Written at build time by embed.cmake from ${from}: do not edit.\n"
  "#include \"cmd/feed-watch/status_assets.h\"\n\n"
  "namespace feed_watch {\nnamespace {\n\n"
  "// The bytes of ${from}.\n"
  "constexpr char kBytes[] = {\n${bytes}};\n\n"
  "}  // namespace\n\n"
  "const std::string_view ${NAME}(kBytes, sizeof kBytes);\n\n"
  "}  // namespace feed_watch\n")
file(RENAME ${OUT}.tmp ${OUT})
