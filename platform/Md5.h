#pragma once
// MD5 digests over OpenSSL, for the digest list that tells whether the shipped data files were
// changed. MD5 serves only as a checksum here, never for security. Nothing here logs.
#include <cstddef>
#include <cstdint>
#include <string>

/// The 16 bytes of a digest.
struct Md5Digest
{
    uint8_t bytes[16] = {};
};

/// An MD5 over data fed in pieces.
class CMd5
{
public:
    CMd5();
    ~CMd5();
    CMd5(const CMd5&) = delete;
    CMd5& operator=(const CMd5&) = delete;

    /// False when the digest could not be set up or fed; the object then stays failed.
    bool Update(const void* data, size_t size);
    /// Ends the digest; false when any step failed. The object is spent afterwards.
    bool Finish(Md5Digest& digest);

private:
    void* m_Context = nullptr; ///< the OpenSSL digest context; null when it could not be made
    bool m_Failed = false;
};

/// The digest of one block of bytes.
bool ComputeMd5(const void* data, size_t size, Md5Digest& digest);
/// The digest of a file's bytes; false when it cannot be opened or read.
bool ComputeFileMd5Digest(const char16_t* path, Md5Digest& digest);
/// 32 upper-case hexadecimal digits, high nibble first.
std::u16string Md5ToHex(const Md5Digest& digest);
