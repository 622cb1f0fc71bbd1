# Fails the build when a test source of this folder uses Qt's test macros: these tests
# are GoogleTest bodies, where a failing QVERIFY, QCOMPARE or QTRY_* only returns from
# the test, which then passes. Wait with ASSERT_TRUE(QTest::qWaitFor(..., bound)) instead.
# Run as: cmake -DDIR=<folder> -DSTAMP=<file> -P NoQtTestMacros.cmake
file(GLOB sources ${DIR}/*.cpp ${DIR}/*.h)
set(found "")
foreach(source IN LISTS sources)
  file(STRINGS ${source} uses REGEX "(QVERIFY|QCOMPARE|QTRY_[A-Z_]+|QFAIL|QSKIP|QEXPECT_FAIL)[ \t]*\\(")
  foreach(use IN LISTS uses)
    string(STRIP "${use}" use)
    string(APPEND found "\n  ${source}: ${use}")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "Qt's test macros record no failure in a GoogleTest body; use GoogleTest's assertions "
                      "and QTest::qWaitFor with a bound:${found}")
endif()
file(TOUCH ${STAMP})
