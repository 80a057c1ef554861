#pragma once
// The file benchmarks' inputs, made deterministically so that every build
// (native or Windows) and every run measures the same bytes.
#include <filesystem>

namespace bench::inputs {

// A file of `size` pseudo-random bytes (a multiple of 8), made once.
void random_file(const std::filesystem::path& path, std::size_t size);

// A car package of about 50 MiB (textures and model files that are part
// pattern, part noise; forty setup-like text files), deflated, as two
// identical copies.
void car_package(const std::filesystem::path& a, const std::filesystem::path& b);

// A physics folder as the game has it: eight cars with their .lsp files and
// the shared binary and tyre files, about 4.7 MiB.
void physics_folder(const std::filesystem::path& root);

}  // namespace bench::inputs
