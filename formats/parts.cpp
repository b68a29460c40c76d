// What a multi-part Google Authenticator export still lacks, in words both the
// terminal and the window show.
#include "formats/formats.h"

#include <map>
#include <set>

namespace velmora {
namespace {

// "1", "1 and 3", "1, 2 and 4": parts counted from 1.
std::string numbers(const std::vector<int>& indexes) {
    std::string out;
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        // A separator goes before every number but the first, and " and " before the last. For
        // example, {0, 2, 3} gives "1, 3 and 4".
        if (i > 0) out += i + 1 == indexes.size() ? " and " : ", ";
        out += std::to_string(indexes[i] + 1);
    }
    return out;
}

// Picks "part" for exactly one index and "parts" for any other count, including an empty list.
std::string part_or_parts(const std::vector<int>& indexes) {
    return (indexes.size() == 1 ? "part " : "parts ") + numbers(indexes);
}

}  // namespace

// Produces one line per multi-part batch, in ascending batch_id order because std::map sorts its
// keys.
std::vector<std::string> parts_summary(const std::vector<migration_part>& parts) {
    struct batch {
        int count = 1;
        std::set<int> read;
    };
    std::map<long long, batch> batches;
    for (const migration_part& part : parts) {
        // Single-part exports are never summarised.
        if (part.count <= 1) continue;
        batch& b = batches[part.batch_id];
        // The count comes from the last part seen in the batch. The set collapses a part that was
        // read twice.
        b.count = part.count;
        b.read.insert(part.index);
    }
    std::vector<std::string> lines;
    for (const auto& [id, b] : batches) {
        const std::vector<int> read(b.read.begin(), b.read.end());
        std::vector<int> missing;
        // Every index from 0 to count-1 that was not read counts as missing. For example, count 3
        // with {0, 2} read gives "Export in 3 parts: read parts 1 and 3 of 3; part 2 is missing;
        // add it the same way."
        for (int i = 0; i < b.count; ++i) {
            if (!b.read.contains(i)) missing.push_back(i);
        }
        const std::string total = std::to_string(b.count);
        std::string line = "Export in " + total + " parts: ";
        if (missing.empty()) {
            line += "all " + total + " parts read.";
        } else {
            const bool one = missing.size() == 1;
            line += "read " + part_or_parts(read) + " of " + total + "; " + part_or_parts(missing) +
                    (one ? " is" : " are") + " missing; add " + (one ? "it" : "them") + " the same way.";
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace velmora
