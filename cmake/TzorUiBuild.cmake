# Build step, run with `cmake -P`: builds the web UI (`npm run build`, which writes dist and
# packaged-ui-dist) and keeps its chatter out of the build log unless it fails.
# Takes NPM and UI_DIR.
if(NOT EXISTS "${UI_DIR}/node_modules/.bin/vite")
  # Nothing is written, so the next build tries again once the packages are there.
  message(NOTICE "The web UI is not rebuilt: its npm packages are not installed "
                 "(scripts/setup runs npm ci); the pages already built are packed")
  return()
endif()
execute_process(
  COMMAND "${NPM}" run --silent build
  WORKING_DIRECTORY "${UI_DIR}"
  OUTPUT_VARIABLE out
  ERROR_VARIABLE out
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm run build failed (${rc}):\n${out}")
endif()
