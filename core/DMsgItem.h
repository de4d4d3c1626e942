#pragma once
// The typed items of a message: a type code and one value. Items that hold pointers do not own
// what they point to; cloning copies the value (the pointer, for those).

#include <cstdint>

namespace quillfen {

// Type codes of message items.
enum DMsgItemCode : int32_t {
    kItemFloat = 1,
    kItemInt32 = 2,  // also unsigned 32-bit values and raw byte pointers ("bytes")
    kItemInt64 = 3,
    kItemString = 4,
    kItemColor = 5,
    kItemPoint = 6,
    kItemRect = 7,
    kItemNode = 9,
    kItemWindow = 11,
    kItemBay = 12,
    kItemMessage = 13,
    kItemFunctor = 14,
    kItemObject = 15,
};

class DMsgItem {
public:
    explicit DMsgItem(int32_t code) : mCode(code) {}
    virtual ~DMsgItem() = default;
    virtual DMsgItem* Clone() const = 0;
    int32_t Code() const { return mCode; }

private:
    int32_t mCode;
};

template <class T>
class DMsgTemplateItem : public DMsgItem {
public:
    DMsgTemplateItem(const T& value, int32_t code) : DMsgItem(code), mValue(value) {}
    DMsgItem* Clone() const override { return new DMsgTemplateItem<T>(mValue, Code()); }
    const T& Value() const { return mValue; }
    T& Value() { return mValue; }

private:
    T mValue;
};

}  // namespace quillfen
