#pragma once
// The game's code page (Windows-1252) beside the terminal's UTF-8: the game
// hands the plug-in a typed letter as one code-page byte and draws texts in
// that code page, while a player's terminal and the scripted keys are UTF-8.
#include <optional>
#include <string>

namespace sim {

// The code-page bytes of a UTF-8 text, as the game would deliver them typed;
// nothing when the text is not UTF-8 or holds a letter the code page lacks.
std::optional<std::string> to_code_page(const std::string& utf8);

// A code-page text as UTF-8; the five bytes the code page leaves undefined
// show as U+FFFD.
std::string from_code_page(const std::string& bytes);

}  // namespace sim
