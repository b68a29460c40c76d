#include "vault/password_change.h"

#include "store/files.h"
#include "store/store.h"

#include <optional>

namespace velmora {
namespace {

// Runs one step, giving any failure of it as that step's.
template <class Step>
auto as_step(password_change_step step, Step run) {
    try {
        return run();
    } catch (const password_change_error&) {
        throw;
    } catch (const store_error& e) {
        throw password_change_error(step, e.kind(), e.detail());
    } catch (const std::exception& e) {
        throw password_change_error(step, store_fault::system, e.what());
    }
}

}  // namespace

open_store change_store_password(const std::filesystem::path& path, std::string_view current,
                                 std::string_view new_password) {
    as_step(password_change_step::new_password, [&] {
        check_new_password(new_password);
        return 0;
    });
    // One writer at a time: the store read here is the one replaced here.
    std::optional<store_lock> lock;
    as_step(password_change_step::lock, [&] {
        lock.emplace(path);
        return 0;
    });
    open_store store = as_step(password_change_step::current_password, [&] { return open_store::unlock(path, current); });
    as_step(password_change_step::replace, [&] {
        store.replace(store.payload(), new_password, current);
        return 0;
    });
    return store;
}

}  // namespace velmora
