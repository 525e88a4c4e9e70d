#pragma once
// The documents the document benchmarks read: markdown of varied prose for
// pandoc to make a Word or OpenDocument file of.

#include <random>
#include <string>

namespace welmo::bench {

// Markdown of about `bytes` bytes of varied words, so that it compresses as
// prose does.
inline std::string makeMarkdown(std::size_t bytes)
{
    const char* words[] = { "the", "report", "quarterly", "Müller", "analysis", "of", "growth", "café", "and", "results",
                            "shows", "that", "numbers", "rose", "sharply", "during", "spring", "while", "costs", "fell" };
    std::mt19937 random(11);
    std::string text = "---\ntitle: Benchmark Document\nauthor: Welmo\n---\n\n";
    auto sentence = [&] {
        std::string s;
        const unsigned count = 8 + random() % 12;
        for (unsigned w = 0; w < count; ++w) {
            std::string word = words[random() % std::size(words)];
            word += std::to_string(random() % 1000);
            const unsigned style = random() % 20;
            s += (w ? " " : "") + (style == 0 ? "**" + word + "**" : style == 1 ? "*" + word + "*" : word);
        }
        return s + ". ";
    };
    for (unsigned block = 0; text.size() < bytes; ++block) {
        if (block % 25 == 24) {
            text += "| Item | Value | Note |\n|---|---|---|\n";
            for (int row = 0; row < 5; ++row)
                text += "| " + std::to_string(random() % 100) + " | " + std::to_string(random() % 10000) + " | " + words[random() % 20] + " |\n";
            text += "\n";
        } else if (block % 10 == 9) {
            for (int item = 0; item < 4; ++item)
                text += "- " + sentence() + "\n";
            text += "\n";
        } else {
            for (int s = 0; s < 4; ++s)
                text += sentence();
            text += "\n\n";
        }
    }
    return text;
}


} // namespace welmo::bench
