// The Linux layer in place of the Win32 calls the program makes; filled in by the core runtime.
namespace quillfen::platform {
int LayerVersion() { return 1; }
}  // namespace quillfen::platform
