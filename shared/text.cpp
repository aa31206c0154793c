// Texts in fixed storage: assigning and appending within the capacity.
#include "shared/text.h"

Text Scratch{};

void Text::Assign(std::string_view text) {
    length = 0;
    Append(text);
}

void Text::Append(std::string_view text) {
    for (char character : text) {
        if (length == TextCapacity) return;
        bytes[length] = character;
        ++length;
    }
}

void Text::Append(char character) {
    if (length == TextCapacity) return;
    bytes[length] = character;
    ++length;
}

void Text::Append(const Text& text) { Append(text.View()); }
