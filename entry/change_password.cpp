#include "entry/change_password.h"

#include "store/files.h"
#include "store/store.h"

#include <iostream>
#include <optional>

namespace velmora {

int change_password(std::string_view old_password, std::string_view new_password) {
    // A password no terminal or dialog could type back is refused before anything else.
    try {
        check_new_password(new_password);
    } catch (const store_error& e) {
        std::cerr << "velmora: " << e.what() << "; nothing was changed\n";
        std::cout << "ERROR: FAILED" << std::endl;
        return 2;
    }

    // One writer at a time: the store read here is the one replaced here.
    std::optional<store_lock> lock;
    try {
        lock.emplace(STORE_PATH);
    } catch (const std::exception& e) {
        std::cerr << "velmora: " << e.what() << '\n';
        std::cout << "ERROR: FAILED" << std::endl;
        return 2;
    }

    // Each key is derived once: the re-read and the re-check below reuse it.
    store_key old_key;
    try {
        const secret file = read_file(STORE_PATH);
        old_key = key_for_store(view(file), old_password);
        split_lines(view(unseal_with_key(view(file), old_key)));
    } catch (const std::exception&) {
        std::cout << "ERROR: INCORRECT PASSWORD" << std::endl;
        return 1;
    }

    // The payload moves across as bytes, so blank lines, carriage returns and a
    // final line feed survive unaltered. A failed write leaves the old store whole.
    store_key new_key;
    try {
        const secret file = read_file(STORE_PATH);
        const locked_secret payload = unseal_with_key(view(file), old_key);
        new_key = new_store_key(new_password);
        write_file_atomically(STORE_PATH, seal_with_key(view(payload), new_key));
    } catch (const std::exception& e) {
        std::cerr << "velmora: " << e.what() << '\n';
        std::cout << "ERROR: FAILED" << std::endl;
        return 2;
    }

    try {
        const secret file = read_file(STORE_PATH);
        split_lines(view(unseal_with_key(view(file), new_key)));
    } catch (const std::exception&) {
        std::cout << "ERROR: FAILED" << std::endl;
        return 2;
    }
    std::cout << "Successfully changed password" << std::endl;
    return 0;
}

}  // namespace velmora
