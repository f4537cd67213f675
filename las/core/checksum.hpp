// Checksums of files we write for a later step: CRC-32 to find damage,
// a 64-bit hash to tell what a file was made from.
#pragma once

#include <cstddef>
#include <string>

#include "las/core/types.hpp"

// CRC-32 (the common reflected polynomial 0xEDB88320), continued from `crc`
// (0 to start).
U32 crc32_update(U32 crc, const void* data, size_t size);

// 64-bit FNV-1a, continued from `hash` (kHashStart to start). Not for
// secrets: it tells settings and inputs apart, nothing more.
constexpr U64 kHashStart = 0xcbf29ce484222325ull;
U64 hash64_update(U64 hash, const void* data, size_t size);
// A text and its end, so that "ab" + "c" and "a" + "bc" differ.
U64 hash64_text(U64 hash, const std::string& text);
