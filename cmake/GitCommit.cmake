# cmake -P, at every build: writes OUTPUT, a header naming the commit of the
# checkout at SOURCE_DIR ("-dirty" when tracked files differ from it), or no
# commit when SOURCE_DIR is not a git checkout or GIT_EXECUTABLE is empty.
# The file is rewritten only when its content changes, so an unchanged
# commit recompiles nothing.
set(commit "")
if(GIT_EXECUTABLE)
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
                  RESULT_VARIABLE status OUTPUT_VARIABLE head ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(status EQUAL 0 AND head MATCHES "^[0-9a-f]+$")
    set(commit "${head}")
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" status --porcelain
                            --untracked-files=no
                    RESULT_VARIABLE status OUTPUT_VARIABLE changes ERROR_QUIET)
    if(status EQUAL 0 AND NOT changes STREQUAL "")
      string(APPEND commit "-dirty")
    endif()
  endif()
endif()
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT [[
#pragma once

namespace vantori {

// The commit of the checkout the tool was built from; empty when it was not
// built from a git checkout.
inline constexpr const char* gitCommit = "@commit@";

}  // namespace vantori
]] @ONLY)
