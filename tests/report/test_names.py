"""How functions are named for a reader, from real manglings of the fixture's and the
demonstration's builds."""

import unittest

from memory.read import names

# mangled, function_name, with_parameters
NAMES = [
    ("main", "main", "main"),
    ("_Z13createManagerv", "createManager", "createManager()"),
    ("_ZNK7Manager9GetPersonEv", "Manager::GetPerson", "Manager::GetPerson() const"),
    ("_ZNK3BoxIiE3getEv", "Box<int>::get", "Box<int>::get() const"),
    ("_ZNK3BoxIiE3getEi", "Box<int>::get", "Box<int>::get(int) const"),
    ("_ZSt11make_sharedI7Person7JEESt10shared_ptrIT_EDpOT0_", "std::make_shared<Person7>",
     "std::make_shared<Person7>()"),
    ("_ZN12_GLOBAL__N_16helperERKSt6vectorIiSaIiEE", "(anonymous namespace)::helper",
     "(anonymous namespace)::helper(std::vector<int> const&)"),
    ("_ZNKSt14default_deleteI8ListNodeEclEPS0_", "std::default_delete<ListNode>::operator()",
     "std::default_delete<ListNode>::operator()(ListNode*) const"),
    ("_ZlsRSoRK7Person7", "operator<<", "operator<<(std::ostream&, Person7 const&)"),
    ("_ZN1AlsEi", "A::operator<<", "A::operator<<(int)"),
    ("_ZN1AltERKS_", "A::operator<", "A::operator<(A const&)"),
    ("_ZN1AssERKS_", "A::operator<=>", "A::operator<=>(A const&)"),
    ("_ZNKSt10unique_ptrI8ListNodeSt14default_deleteIS0_EEptEv",
     "std::unique_ptr<ListNode>::operator->", "std::unique_ptr<ListNode>::operator->() const"),
    ("_Znwm", "operator new", "operator new(unsigned long)"),
    ("_ZdaPv", "operator delete[]", "operator delete[](void*)"),
    ("_ZN1AcvbEv", "A::operator bool", "A::operator bool()"),
    ("_ZNKSt8functionIFiiEEclEi", "std::function<int (int)>::operator()",
     "std::function<int (int)>::operator()(int) const"),
    ("_ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEaSEPKc", "std::string::operator=",
     "std::string::operator=(char const*)"),
    ("_ZN8platform13writeToStdoutESt17basic_string_viewIcSt11char_traitsIcEE",
     "platform::writeToStdout", "platform::writeToStdout(std::string_view)"),
    ("_ZN8platform6detail12fieldValueAtITkNS_6RecordE7Person7Lm1EEENS_10FieldValueERKT_",
     "platform::detail::fieldValueAt<Person7, 1ul>",
     "platform::detail::fieldValueAt<Person7, 1ul>(Person7 const&)"),
    # A local class inside a function: the function's scope without its parameters.
    ("_ZZN1S1fEvEN5Local3getEv", "S::f::Local::get", "S::f()::Local::get()"),
    # An operator template, whose arguments the demangler writes after a space.
    ("_ZStlsISt11char_traitsIcEERSt13basic_ostreamIcT_ES5_PKc",
     "std::operator<< <std::char_traits<char>>",
     "std::operator<< <std::char_traits<char>>(std::ostream&, char const*)"),
    # A C++20 constraint, which only LLVM's demangler reads.
    ("_ZN9__gnu_cxxeqIPKiSt6vectorIiSaIiEEEEbRKNS_17__normal_iteratorIT_T0_EESB_QrqXeqcldtfp_4"
     "baseEcldtfp0_4baseERSt14convertible_toIbEE",
     "__gnu_cxx::operator==<int const*, std::vector<int>>",
     "__gnu_cxx::operator==<int const*, std::vector<int>>(__gnu_cxx::__normal_iterator<int "
     "const*, std::vector<int>> const&, __gnu_cxx::__normal_iterator<int const*, "
     "std::vector<int>> const&)"),
]


class FunctionNames(unittest.TestCase):
    def test_each_mangled_name_reads_as_its_reader_wrote_it(self):
        demangled = names.demangle([mangled for mangled, _, _ in NAMES])
        for mangled, name, with_parameters in NAMES:
            with self.subTest(mangled=mangled):
                self.assertEqual(names.function_name(demangled[mangled]), name)
                self.assertEqual(names.with_parameters(demangled[mangled]), with_parameters)

    def test_a_lambda_is_named_by_its_place(self):
        place = ("escape/receiver_escape.cpp", 16)
        cases = [
            # Clang's lambda of a function with internal linkage, and the Itanium one of an
            # inline function.
            ("_ZZ4mainENK3$_0clEi", "lambda at escape/receiver_escape.cpp:16"),
            ("_ZZN1S1fEvENKUliE_clEi", "lambda at escape/receiver_escape.cpp:16"),
            ("_ZZ4mainEN3$_08__invokeEi", "main::lambda at escape/receiver_escape.cpp:16::__invoke"),
        ]
        demangled = names.demangle([mangled for mangled, _ in cases])
        for mangled, name in cases:
            with self.subTest(mangled=mangled):
                self.assertEqual(names.function_name(demangled[mangled], place), name)
        self.assertEqual(names.function_name(demangled["_ZZN1S1fEvENKUliE_clEi"]),
                         "S::f::{lambda(int)#1}::operator()")

    def test_types_lose_the_library_spelling(self):
        cases = [
            ("std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >",
             "std::string"),
            ("std::vector<std::shared_ptr<Person7>, std::allocator<std::shared_ptr<Person7> > >",
             "std::vector<std::shared_ptr<Person7>>"),
            ("std::unique_ptr<ListNode, std::default_delete<ListNode> >",
             "std::unique_ptr<ListNode>"),
            ("std::map<int, int, std::less<int>, std::allocator<std::pair<const int, int> > >",
             "std::map<int, int>"),
            # A default deleter that is not the last argument is no default.
            ("Holder<std::default_delete<int>, int>", "Holder<std::default_delete<int>, int>"),
            ("__gnu_cxx::__normal_iterator<const int *, std::vector<int> >",
             "__gnu_cxx::__normal_iterator<const int*, std::vector<int>>"),
        ]
        for spelled, read in cases:
            with self.subTest(spelled=spelled):
                self.assertEqual(names.readable(spelled), read)


if __name__ == "__main__":
    unittest.main()
