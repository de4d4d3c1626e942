# The one JUCE configuration of the project: read by the modules' own build and by every build
# that links the archive. A macro that changes a class layout (debug checks, leak counters) must
# agree on both sides, so debug mode is fixed off here with _NDEBUG, which JUCE reads and the
# standard assert does not: our own Debug builds keep their asserts.
set(LM_JUCE_MODULE_DIR /usr/share/juce/modules)
set(LM_JUCE_MODULES juce_core juce_events juce_data_structures juce_graphics juce_gui_basics)
set(LM_JUCE_DEFINITIONS
  _NDEBUG=1
  JUCE_CHECK_MEMORY_LEAKS=0
  JUCE_LOG_ASSERTIONS=0
  JUCE_DISABLE_JUCE_VERSION_PRINTING=1
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
  JUCE_STANDALONE_APPLICATION=0
  JUCE_MODAL_LOOPS_PERMITTED=1
  JUCE_USE_CURL=1
  JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
  JUCE_WEB_BROWSER=0
  JUCE_INCLUDE_PNGLIB_CODE=0
  JUCE_INCLUDE_JPEGLIB_CODE=0
  JUCE_INCLUDE_ZLIB_CODE=0
  JUCE_USE_XSHM=1
  JUCE_USE_XRENDER=0
  JUCE_USE_XCURSOR=1
  JUCE_USE_XINERAMA=1
  JUCE_USE_XRANDR=1
  JUCE_MODULE_AVAILABLE_juce_core=1
  JUCE_MODULE_AVAILABLE_juce_events=1
  JUCE_MODULE_AVAILABLE_juce_data_structures=1
  JUCE_MODULE_AVAILABLE_juce_graphics=1
  JUCE_MODULE_AVAILABLE_juce_gui_basics=1
)
