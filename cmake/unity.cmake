# Unity builds for the sanitizer trees (QV_UNITY, on by default there). Those
# trees only build the tests and run them, and most of their time is
# compiling: merged in batches of eight, a target's units parse the shared
# headers and instantiate their templates once a batch rather than once a
# file, about a third of the compile time. The other trees merge only their
# test binaries' units (QV_UNITY_TESTS); the libraries and programs, built as
# they ship, keep one unit per file there.
#
# Left out of the batches: units whose file-local helpers share a name with a
# neighbour's (every venue module defines the same set by design). A clash of
# the same signature fails to compile, and the unit then goes on this list;
# one of another signature would quietly join an overload set, so the
# file-local helpers of one target keep distinct names.
option(QV_UNITY "Unity builds in the sanitizer trees" ON)
option(QV_UNITY_TESTS "Unity builds of the test binaries in the other trees" ON)
if(NOT CMAKE_UNITY_BUILD_BATCH_SIZE)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
endif()
if(QV_UNITY AND (QV_SANITIZE OR QV_TSAN))
  set(CMAKE_UNITY_BUILD ON)
endif()
set(QV_UNITY_TEST_TARGETS OFF)
if(QV_UNITY_TESTS AND NOT QV_SANITIZE AND NOT QV_TSAN)
  set(QV_UNITY_TEST_TARGETS ON)
endif()

set(QV_UNITY_APART
  src/venues/binance.cpp src/venues/bingx.cpp src/venues/bitget.cpp src/venues/bybit.cpp src/venues/gate.cpp
  src/venues/kraken.cpp src/venues/kucoin.cpp src/venues/mexc.cpp src/venues/okx.cpp
  src/net/plain_http.cpp src/paper/step.cpp src/desk/projection.cpp src/desk/settings.cpp
  src/app/tests/frame_test.cpp src/desk/tests/signals_test.cpp src/shells/tests/window_test.cpp src/shells/tests/desktop_test.cpp
  src/venues/tests/fast_tickers_test.cpp src/venues/tests/bybit_market_test.cpp src/venues/tests/coins_test.cpp
  src/venues/tests/dialects_test.cpp
  src/spot/tests/pricing_test.cpp src/spot/tests/scanner_test.cpp)
list(TRANSFORM QV_UNITY_APART PREPEND ${CMAKE_SOURCE_DIR}/)
set_source_files_properties(${QV_UNITY_APART} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
