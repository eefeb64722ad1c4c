// test_pch.cpp - the program that the tests' shared precompiled header is made with: an
// executable, so that it is compiled exactly as the test executables are (clang refuses
// a header made for position-independent library code in a position-independent
// executable).
int main()
{
    return 0;
}
