#pragma once

namespace vistafold::platform {

// Whether the language the user's system speaks is written right to left (Arabic,
// Hebrew, Persian, Urdu and kin). On Linux the messages locale of the environment
// (LC_ALL, LC_MESSAGES, LANG) names it; on Windows the user's interface language.
bool SystemLanguageReadsRightToLeft();

} // namespace vistafold::platform
