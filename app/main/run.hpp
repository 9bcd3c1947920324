#pragma once

namespace vantori {

// One upload, stage by stage. Returns the exit status of a run that did not
// end through the fatal path.
int runUpload(int argc, char** argv);

}  // namespace vantori
