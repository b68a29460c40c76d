// The least work any password change must do: start a process and run four
// PBKDF2-HMAC-SHA-256 derivations of 100000 iterations (check the old password,
// unseal, seal under the new one, check the new one). The password-change
// benchmark times this beside the real change.
#include <openssl/evp.h>

#include <cstdlib>

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 4;
    const unsigned char salt[16] = {};
    unsigned char key[32];
    for (int i = 0; i < count; ++i) {
        if (PKCS5_PBKDF2_HMAC("correct horse", 13, salt, sizeof salt, 100000, EVP_sha256(), sizeof key, key) != 1) {
            return 1;
        }
    }
    return 0;
}
