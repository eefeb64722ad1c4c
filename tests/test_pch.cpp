// test_pch.cpp - the object that the tests' shared precompiled header is made with.
