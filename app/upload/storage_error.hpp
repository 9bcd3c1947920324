#pragma once

// An object store's answer to a refused upload as the error quotes it: an
// S3 error document without what can repeat the signed request.

#include <string>
#include <string_view>

namespace vantori {

// The body of the storage's answer other than 200, as "upload failed: %d -
// %s" quotes it. An S3 error document, an <Error> element (after an
// optional XML declaration) of simple elements, <Name>text</Name> with
// nothing but white space between them, that holds other elements than
// Code, Message, RequestId and HostId is quoted as an <Error> element of
// those four, in their order, followed by the names of the others, which
// are left out: SignatureDoesNotMatch's StringToSign, SignatureProvided and
// CanonicalRequest repeat the signature and the query it signed, which
// would let whoever reads the log send the signed request again. A
// document that starts with "<Error" but is neither of that simple form
// nor an <Error> element of text alone is left out whole. Any other body,
// and the quoted texts, as quotableBody shows a server's answer.
std::string storageErrorText(std::string_view body);

}  // namespace vantori
