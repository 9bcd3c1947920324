#pragma once

// Private key text passes through many buffers: the text of the file or
// the configuration file it was read from, the environment's copy, the
// strings that carry it. None may keep it once freed, so memory is wiped
// as it is freed, in one place (secret.cpp):
// - every block of the C++ allocation functions (operator new and delete
//   in all their forms, replaced there), which every std::string and
//   std::vector uses: a buffer that held a key only needs to be freed;
// - every block that OpenSSL frees, once wipeOpenSslMemoryOnRelease ran.
// Memory that neither hands out must be wiped where it lives, as the
// environment block is (eraseEnv). The memory that reserveMemory takes
// from the system holds the upload's file, no secret, and is not wiped.

namespace vantori {

// From now on every block that OpenSSL releases is wiped first: it parses
// the private key, and some of its buffers on the way (the base64
// decoder's, for one) go back unwiped. Must come before OpenSSL's first
// allocation; false when it came too late.
bool wipeOpenSslMemoryOnRelease() noexcept;

}  // namespace vantori
