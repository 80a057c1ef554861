#pragma once
// The results chain check of the chaos driver: every stage result the plug-in
// was given is stored at the service with its time or kept on disk, never lost.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace chaos {

// The kept results in a folder (grndata\results\), as rally|stage|time.
inline std::set<std::string> kept_results(const std::filesystem::path& folder) {
    static const std::regex field(R"re((rally_id|stage_no|time3)="([^"]*)")re");
    std::set<std::string> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() != ".txt") continue;
        std::ifstream in(it->path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::map<std::string, std::string> f;
        for (std::sregex_iterator m(text.begin(), text.end(), field), e; m != e; ++m) f[(*m)[1]] = (*m)[2];
        out.insert(f["rally_id"] + "|" + f["stage_no"] + "|" + f["time3"]);
    }
    return out;
}

struct ResultsTally {
    long stored = 0, kept = 0;
    std::vector<std::string> lost;  // rally|stage|time of each result lost
};

// `given`: rally|stage|time of each result given; `stored`: the service's
// finish time for each rally|stage it stored; `kept`: as kept_results.
inline ResultsTally tally_results(const std::vector<std::string>& given,
                                  const std::map<std::string, std::string>& stored,
                                  const std::set<std::string>& kept) {
    ResultsTally t;
    for (const auto& g : given) {
        const auto cut = g.rfind('|');
        const auto s = stored.find(g.substr(0, cut));
        const bool isStored = cut != std::string::npos && s != stored.end() && s->second == g.substr(cut + 1);
        const bool isKept = kept.count(g) > 0;
        t.stored += isStored;
        t.kept += isKept;
        if (!isStored && !isKept) t.lost.push_back(g);
    }
    return t;
}

}  // namespace chaos
