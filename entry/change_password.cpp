#include "entry/change_password.h"

#include "store/files.h"
#include "store/store.h"

#include <iostream>

namespace velmora {

int change_password(std::string_view old_password, std::string_view new_password) {
    try {
        decrypt_to_lines(STORE_PATH, old_password);
    } catch (const std::exception&) {
        std::cout << "ERROR: INCORRECT PASSWORD" << std::endl;
        return 1;
    }

    // The payload moves across as bytes, so blank lines, carriage returns and a
    // final line feed survive unaltered. A failed write leaves the old store whole.
    try {
        const secret file = read_file(STORE_PATH);
        const secret payload = unseal_store(view(file), old_password);
        write_file_atomically(STORE_PATH, seal_store(view(payload), new_password));
    } catch (const std::exception& e) {
        std::cerr << "velmora: " << e.what() << '\n';
        std::cout << "ERROR: FAILED" << std::endl;
        return 2;
    }

    try {
        decrypt_to_lines(STORE_PATH, new_password);
    } catch (const std::exception&) {
        std::cout << "ERROR: FAILED" << std::endl;
        return 2;
    }
    std::cout << "Successfully changed password" << std::endl;
    return 0;
}

}  // namespace velmora
