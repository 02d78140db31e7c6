# Writes the GResource list of every file the Vite build produced, under the
# prefix /voxharbor/ui (so voxharbor://app/index.html is /voxharbor/ui/index.html).
file(GLOB_RECURSE files RELATIVE "${DIST}" "${DIST}/*")
list(SORT files)
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/voxharbor/ui\">\n")
foreach(f IN LISTS files)
  string(REPLACE "&" "&amp;" esc "${f}")
  string(APPEND xml "    <file>${esc}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")
file(WRITE "${OUT}.tmp" "${xml}")
file(COPY_FILE "${OUT}.tmp" "${OUT}")
file(REMOVE "${OUT}.tmp")
