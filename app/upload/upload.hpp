#pragma once

// The two exchanges of an upload: the presigned-URL request to the upload
// API, and the PUT of the file to the presigned URL.

namespace vantori {}  // namespace vantori
