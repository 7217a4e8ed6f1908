# Writes OUT in the form `sha256sum -c` reads: "<sum>  <path>" per line, for
# each of FILES (comma-separated paths relative to ROOT), in the order given.
#   cmake -DROOT=dir -DFILES=a,b -DOUT=SHA256SUMS -P write-sha256sums.cmake
string(REPLACE "," ";" files "${FILES}")
set(text "")
foreach(file IN LISTS files)
  file(SHA256 "${ROOT}/${file}" sum)
  string(APPEND text "${sum}  ${file}\n")
endforeach()
file(WRITE "${OUT}" "${text}")
