// The upload API's answer is outside input: any bytes must decode or give an
// error, never crash, and a decoded answer must encode back into a request
// document without trouble.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "upload/wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto decoded = vantori::decodeUploadResponse(body);
    if (decoded) {
        vantori::buildMetadata request;
        request.DeviceType = decoded->PresignedURL;
        request.Branch = decoded->S3Key;
        (void)vantori::encodeUploadRequest(request);
    }
    return 0;
}
