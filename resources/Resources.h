#pragma once

namespace velmora {

// Registers the pictures compiled into the resources library (":/glyphs/…", ":/pictures/…",
// ":/icons/…"). A static library's resources are dropped by the linker unless something refers to
// them, so every program that shows them calls this once before it loads the first picture;
// further calls do nothing.
void InitResources();

}  // namespace velmora
