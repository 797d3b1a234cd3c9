# Embeds the page files into zorvi_shell as a generated table. The built page (ui/dist) is used
# when it has an index.html, else the placeholder page of src/shell/placeholder.
#
# Included from the top-level CMakeLists.txt after the area libraries; also run as a script
# (cmake -P) at build time to write the generated source whenever a page file changes.

if(CMAKE_SCRIPT_MODE_FILE)
  # Script mode: EMBED_DIR, EMBED_OUT. The bytes go in through the assembler's .incbin, so a
  # large bundle costs no more than a copy; each file's hash is written next to it, which makes
  # the generated source change (and recompile) whenever a file's content does.
  file(GLOB_RECURSE files RELATIVE ${EMBED_DIR} ${EMBED_DIR}/*)
  list(SORT files)
  # The shipped cart sounds are served under /sounds/ beside the page files.
  if(SOUNDS_DIR)
    file(GLOB sound_files RELATIVE ${SOUNDS_DIR} ${SOUNDS_DIR}/*.wav)
    list(SORT sound_files)
    foreach(f IN LISTS sound_files)
      list(APPEND files "sounds/${f}")
    endforeach()
  endif()
  set(out "// Generated from the page files; do not edit.\n#include \"shell/assets.hpp\"\n\n")
  set(decls "")
  set(table "")
  set(i 0)
  foreach(f IN LISTS files)
    set(full "${EMBED_DIR}/${f}")
    if(SOUNDS_DIR AND f MATCHES "^sounds/(.*)$" AND NOT EXISTS "${full}")
      set(full "${SOUNDS_DIR}/${CMAKE_MATCH_1}")
    endif()
    if(full MATCHES "[\"\\\\\n]" OR f MATCHES "[\"\\\\\n]")
      message(FATAL_ERROR "cannot embed a page file whose path holds a quote, backslash or "
                          "line break: ${full}")
    endif()
    string(REGEX REPLACE ".*\\." "." ext "${f}")
    string(TOLOWER "${ext}" ext)
    set(mime "application/octet-stream")
    if(ext STREQUAL ".html")
      set(mime "text/html; charset=utf-8")
    elseif(ext STREQUAL ".js" OR ext STREQUAL ".mjs")
      set(mime "text/javascript; charset=utf-8")
    elseif(ext STREQUAL ".css")
      set(mime "text/css; charset=utf-8")
    elseif(ext STREQUAL ".json" OR ext STREQUAL ".map")
      set(mime "application/json")
    elseif(ext STREQUAL ".svg")
      set(mime "image/svg+xml")
    elseif(ext STREQUAL ".png")
      set(mime "image/png")
    elseif(ext STREQUAL ".ico")
      set(mime "image/x-icon")
    elseif(ext STREQUAL ".woff2")
      set(mime "font/woff2")
    elseif(ext STREQUAL ".woff")
      set(mime "font/woff")
    elseif(ext STREQUAL ".wav")
      set(mime "audio/wav")
    elseif(ext STREQUAL ".txt")
      set(mime "text/plain; charset=utf-8")
    endif()
    file(SIZE "${full}" size)
    file(SHA256 "${full}" hash)
    set(sym "zorvi_embedded_ui_${i}")
    string(APPEND out "// ${hash} ${f}\n")
    string(APPEND out "asm(\".pushsection .rodata.zorvi_embedded_ui,\\\"a\\\"\\n\"\n"
                      "    \".globl ${sym}\\n.hidden ${sym}\\n.balign 16\\n${sym}:\\n\"\n"
                      "    \".incbin \\\"${full}\\\"\\n.byte 0\\n.popsection\\n\");\n")
    string(APPEND decls "extern \"C\" const char ${sym}[];\n")
    string(SUBSTRING "${hash}" 0 32 etag)
    string(APPEND table "    {\"/${f}\", \"${mime}\", std::string_view(${sym}, ${size}), "
                        "\"\\\"${etag}\\\"\"},\n")
    math(EXPR i "${i} + 1")
  endforeach()
  string(APPEND out "\n${decls}\nnamespace zorvi::shell {\nnamespace {\n\n"
                    "const EmbeddedFile kFiles[] = {\n${table}};\n\n} // namespace\n\n"
                    "std::span<const EmbeddedFile> embedded_files() { return kFiles; }\n\n"
                    "} // namespace zorvi::shell\n")
  file(WRITE ${EMBED_OUT}.tmp "${out}")
  file(COPY_FILE ${EMBED_OUT}.tmp ${EMBED_OUT} ONLY_IF_DIFFERENT)
  file(REMOVE ${EMBED_OUT}.tmp)
  return()
endif()

# With node and the page's packages installed, the build produces the page itself (into the build
# folder, so several build folders never race on one output) whenever a page source changes.
set(zorvi_ui_src ${PROJECT_SOURCE_DIR}/ui)
find_program(ZORVI_NPM npm)
set(zorvi_ui_build_deps "")
if(ZORVI_NPM AND EXISTS ${zorvi_ui_src}/node_modules)
  set(zorvi_ui_dir ${PROJECT_BINARY_DIR}/ui-dist)
  set(zorvi_ui_stamp ${PROJECT_BINARY_DIR}/generated/ui_dist.stamp)
  file(GLOB_RECURSE zorvi_ui_sources CONFIGURE_DEPENDS ${zorvi_ui_src}/src/* ${zorvi_ui_src}/public/*)
  list(APPEND zorvi_ui_sources ${zorvi_ui_src}/index.html ${zorvi_ui_src}/package.json
       ${zorvi_ui_src}/package-lock.json ${zorvi_ui_src}/tsconfig.json ${zorvi_ui_src}/vite.config.ts)
  add_custom_command(
    OUTPUT ${zorvi_ui_stamp}
    COMMAND ${ZORVI_NPM} run --silent build -- --outDir ${zorvi_ui_dir} --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${zorvi_ui_stamp}
    WORKING_DIRECTORY ${zorvi_ui_src}
    DEPENDS ${zorvi_ui_sources}
    COMMENT "Building the page (npm run build)"
    VERBATIM)
  set(zorvi_ui_build_deps ${zorvi_ui_stamp})
  set(zorvi_ui_files "")
else()
  if(NOT ZORVI_NPM)
    message(WARNING "npm not found: the page is not built; run scripts/install-deps. "
                    "Embedding a prebuilt ui/dist if present, else the placeholder page.")
  else()
    message(WARNING "${zorvi_ui_src}/node_modules is missing: the page is not built; run "
                    "scripts/install-deps. Embedding a prebuilt ui/dist if present, else the "
                    "placeholder page.")
  endif()
  set(zorvi_ui_dir ${PROJECT_SOURCE_DIR}/src/shell/placeholder)
  if(EXISTS ${zorvi_ui_src}/dist/index.html)
    set(zorvi_ui_dir ${zorvi_ui_src}/dist)
  endif()
  file(GLOB_RECURSE zorvi_ui_files CONFIGURE_DEPENDS ${zorvi_ui_dir}/*)
endif()
message(STATUS "Embedded page files: ${zorvi_ui_dir}")
# The cart wall's default sounds, made by the build into <build>/sounds/.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(zorvi_sounds_dir ${PROJECT_BINARY_DIR}/sounds)
set(zorvi_sound_names alert_dead_air beep_confirm buzzer_error horn_alert success_chime ding_bell
    door_bell phone_ring whoosh_transition impact_boom riser_sweep rimshot_sting news_sting
    countdown_tick time_pips busy_tone)
set(zorvi_sound_files "")
foreach(n IN LISTS zorvi_sound_names)
  list(APPEND zorvi_sound_files ${zorvi_sounds_dir}/${n}.wav)
endforeach()
add_custom_command(
  OUTPUT ${zorvi_sound_files}
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/make-default-sounds ${zorvi_sounds_dir}
  DEPENDS ${PROJECT_SOURCE_DIR}/scripts/make-default-sounds
  COMMENT "Writing the default cart sounds"
  VERBATIM)
add_custom_target(zorvi_sounds ALL DEPENDS ${zorvi_sound_files})
set(zorvi_ui_cpp ${PROJECT_BINARY_DIR}/generated/embedded_ui.cpp)
add_custom_command(
  OUTPUT ${zorvi_ui_cpp}
  COMMAND ${CMAKE_COMMAND} -DEMBED_DIR=${zorvi_ui_dir} -DEMBED_OUT=${zorvi_ui_cpp}
          -DSOUNDS_DIR=${zorvi_sounds_dir} -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${zorvi_ui_files} ${zorvi_ui_build_deps} ${zorvi_sound_files} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Embedding the page files"
  VERBATIM)
target_sources(zorvi_shell PRIVATE ${zorvi_ui_cpp})
