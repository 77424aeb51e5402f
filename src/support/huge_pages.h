#pragma once

#include <cstddef>
#include <string>

namespace morv {

// Asks the system to back the whole 2 MiB pages inside [data, data + bytes) with huge pages. A
// folder answer fills tens of megabytes of fresh memory, and faulting it in page by page costs
// more than writing it. Only a hint: without transparent huge pages nothing changes.
void advise_huge_pages(void* data, size_t bytes);

// Reserves `capacity` and asks the system to back the text with huge pages.
void reserve_text(std::string& text, size_t capacity);

}  // namespace morv
