// The least work a password change must do, in a process of its own: the two
// PBKDF2-HMAC-SHA-256 derivations of 100000 iterations (the old key, the new
// key) and a durable replacement of the store in the working folder: read it,
// write a new file of the same size beside it, flush it, rename it over the
// old one and flush the folder. The password-change benchmark runs this beside
// the real change, in the same folder; nothing is checked or decrypted here.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <vector>

namespace {

constexpr const char* STORE = "codes.txt.encrypted";
constexpr const char* TEMPORARY = "codes.txt.encrypted.floor";

bool derive() {
    const unsigned char salt[16] = {};
    unsigned char key[32];
    return PKCS5_PBKDF2_HMAC("correct horse", 13, salt, sizeof salt, 100000, EVP_sha256(), sizeof key, key) == 1;
}

bool read_store(std::vector<unsigned char>& bytes) {
    const int fd = open(STORE, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char chunk[65536];
    ssize_t n = 0;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    close(fd);
    return n == 0;
}

bool replace_store(const std::vector<unsigned char>& bytes) {
    const int fd = open(TEMPORARY, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && fsync(fd) == 0;
    if (close(fd) != 0 || !written || rename(TEMPORARY, STORE) != 0) return false;
    const int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool flushed = folder >= 0 && fsync(folder) == 0;
    if (folder >= 0) close(folder);
    return flushed;
}

}  // namespace

int main() {
    std::vector<unsigned char> bytes;
    if (!read_store(bytes) || !derive() || !derive() || !replace_store(bytes)) return 1;
    return 0;
}
