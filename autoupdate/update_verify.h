#pragma once
// Checks of the two signatures every update offer carries, with the built-in update keys.
#include <windows.h>

#include <string>

namespace AutoUpdate {

// The digest text (64 hexadecimal digits) against a signature text, with the source key.
bool VerifySourceHashSignature(const std::wstring& digestText, const std::wstring& signatureText);
// The same with the file key.
bool VerifyFileHashSignature(const std::wstring& digestText, const std::wstring& signatureText);
// Digests an open file from its current position to its end; false when a read fails.
bool DigestFileHandle(HANDLE file, std::wstring* digestText);
// The file's digest against a signature with the file key; the handle stays open.
bool VerifyFileHashOfHandle(HANDLE file, const std::wstring& signatureText);

}  // namespace AutoUpdate
