#pragma once
// The exception every subsystem throws on a failed system call or malformed input. Loopers catch
// it at their thread boundary and log it; the application also shows it.

#include <exception>

#include "core/DString.h"

namespace quillfen {

class DException : public std::exception {
public:
    DException(long code, const DString& text, const DString& sourceFile, long line)
        : mCode(code), mText(text), mSourceFile(sourceFile), mLine(line) {}

    long Code() const { return mCode; }
    const DString& Text() const { return mText; }
    const DString& SourceFile() const { return mSourceFile; }
    long Line() const { return mLine; }
    const char* what() const noexcept override { return mText.CStr(); }

    // A task-modal error box through the installed notifier (headless: logged).
    void Show() const;
    // "DException caught: %s, %s, %ld\n"
    void Log() const;

private:
    long mCode;
    DString mText;
    DString mSourceFile;
    long mLine;
};

}  // namespace quillfen

// Throws a DException with code -1 naming this source file as ".\<stem>" and the line.
#define DTHROW(text) \
    throw ::quillfen::DException(-1, (text), ::quillfen::DExceptionSourceName(__FILE__), __LINE__)
#define DTHROW_CODE(code, text) \
    throw ::quillfen::DException((code), (text), ::quillfen::DExceptionSourceName(__FILE__), __LINE__)

namespace quillfen {
// ".\" + the file name without folder and extension, as the framework's texts print it.
DString DExceptionSourceName(const char* file);
}  // namespace quillfen
