#pragma once
// The order in which a file manager lists a folder's names, so that an album added as a folder
// plays as it is shown: letter case aside, runs of digits by their value ("2" before "10").

#include <string_view>

namespace vesnel::library {

// Negative, zero or positive as name `a` comes before, with or after `b`. Names are the
// system's bytes, UTF-8 where they are text: code points compare after Unicode case folding,
// bytes that are not UTF-8 by their value after every code point; runs of ASCII digits compare
// as whole numbers, whatever their leading zeros. Independent of the locale. Zero for names
// that differ only in case or leading zeros.
int compare_names(std::string_view a, std::string_view b);

// A strict total order over names: compare_names, then the bytes for names it finds equal.
bool name_before(std::string_view a, std::string_view b);

}  // namespace vesnel::library
