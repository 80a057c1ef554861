#pragma once
// The expected digests the application checks before a stage starts, taken
// from a game folder (the host's track files below Maps\) and a folder of the
// service's packages (physics\base.zip, physics\tyres.zip, physics\cars\*.zip,
// models\*.zip), written as the Lua data file scripts/features/digests.lua.
#include <string>

namespace digests {

// The text of scripts/features/digests.lua for these folders; false with the reason
// in `error` when a file or package member is missing.
bool render(const std::string& game_dir, const std::string& packages_dir, std::string& text,
            std::string& error);

}  // namespace digests
