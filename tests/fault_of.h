// What a failing call of the store says about itself: the name of its kind.
#pragma once

#include "store/errors.h"

#include <functional>
#include <string>

namespace velmora::test {

// The name of the kind of store_error `action` throws ("wrong-password",
// "damaged", ...), or "none" when it throws none.
inline std::string fault_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const store_error& e) {
        return store_fault_name(e.kind());
    }
    return "none";
}

}  // namespace velmora::test
