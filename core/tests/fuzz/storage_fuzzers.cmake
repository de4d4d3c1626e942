# Fuzz targets of the storage code: archive unpacking (entry names and contents), the WavPack
# reader and song archive loading (zip, names and meta text), each with its kept corpus.
lm_fuzzer(NAME archive_unpack_fuzzer SOURCE ${CMAKE_CURRENT_LIST_DIR}/ArchiveUnpackFuzzer.cpp
          CORPUS ${CMAKE_CURRENT_LIST_DIR}/archive_corpus DEPS lm_core)
lm_fuzzer(NAME wavpack_read_fuzzer SOURCE ${CMAKE_CURRENT_LIST_DIR}/WavPackReadFuzzer.cpp
          CORPUS ${CMAKE_CURRENT_LIST_DIR}/wavpack_corpus DEPS lm_core)
lm_fuzzer(NAME song_archive_fuzzer SOURCE ${CMAKE_CURRENT_LIST_DIR}/SongArchiveFuzzer.cpp
          CORPUS ${CMAKE_CURRENT_LIST_DIR}/song_corpus DEPS lm_core)
