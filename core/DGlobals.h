#pragma once
// Names and texts that the core itself owns and that more than one of its files must spell the
// same way. Subsystems keep their own texts and locks beside their code.

namespace quillfen {

// The folder of the run's temporary data, under the system's temporary folder.
inline constexpr char kTempDataFolderName[] = "LutemillTempData";

// The file streams' failure texts: prefix, native path, kErrorCodeJoin and the error code.
inline constexpr char kErrorOpeningFile[] = "Error opening file: ";
inline constexpr char kErrorCreatingFile[] = "Error creating file: ";
inline constexpr char kErrorReadingFile[] = "Error reading file: ";
inline constexpr char kErrorWritingFile[] = "Error writing file: ";
inline constexpr char kErrorSeekingFile[] = "Error seeking file: ";
inline constexpr char kErrorClosingFile[] = "Error closing file: ";
inline constexpr char kErrorCodeJoin[] = " - error code: ";

}  // namespace quillfen
