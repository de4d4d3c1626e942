lm_benchmark(NAME engine_document_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_document_bench.cpp
             DEPS lm_engine_document)
