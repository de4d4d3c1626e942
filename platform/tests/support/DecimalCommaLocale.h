#pragma once
// The whole process switched to a locale that writes a decimal comma, in the C library and in
// every C++ stream made meanwhile, and switched back when the guard goes. scripts/setup
// generates the locale; where it is missing the guard stays unset, and the test says so:
//
//   DecimalCommaLocale comma;
//   LM_REQUIRE_SERVICE(comma.IsSet(), DecimalCommaLocale::kMissing);

#include <locale>
#include <stdexcept>

class DecimalCommaLocale {
public:
    static constexpr const char* kName = "de_DE.UTF-8";
    static constexpr const char* kMissing = "the de_DE.UTF-8 locale (scripts/setup generates it)";

    DecimalCommaLocale() {
        try {
            // A named locale made global also becomes the C library's locale.
            previous_ = std::locale::global(std::locale(kName));
            set_ = true;
        } catch (const std::runtime_error&) {}
    }
    ~DecimalCommaLocale() {
        if (set_) std::locale::global(previous_);
    }
    DecimalCommaLocale(const DecimalCommaLocale&) = delete;
    DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

    bool IsSet() const { return set_; }

private:
    std::locale previous_;
    bool set_ = false;
};
