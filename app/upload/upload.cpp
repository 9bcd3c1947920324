#include "upload/upload.hpp"
