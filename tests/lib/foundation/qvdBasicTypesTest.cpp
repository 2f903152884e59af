/*
 * Checks the element types that hold a document's data: single-valued parts, products made of
 * named elements, and lists of products. Create asks the factory for a component by type name, and
 * the tests drive it through common accessors, which convert between text, numbers, dates and
 * truth values or raise an exception. Texts use a decimal comma and put the day before the month.
 * Later tests cover what a prototype or clone carries over, how products print as INI, and who
 * owns a product put into or taken out of a list.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "qvd/foundation/qvdBasicTypes.h"
#include "qvd/foundation/qvdZeltoFactory.h"
#include "qvdTestHelpers.h"

namespace qvd {
namespace {

// The default C suits the accessors that parts and products share; calls such as CreateElement or
// AddProduct need TvrProduct or TvrProductList named, since the cast picks the view of the object
// the factory built. Ownership passes to the pointer returned.
template <class C = TvrElement>
std::unique_ptr<C> Create(const std::string& aType, const std::string& aName) {
  std::unique_ptr<TvrComponent> component = QuibrelFactory().CreateComponent(aType, aName, "", "");
  return std::unique_ptr<C>(dynamic_cast<C*>(component.release()));
}

// Zero differs by type: an integer 0 is a value, while a date of 0 is empty and reads as no text.
// Blanks alone leave a text empty.
TEST(qvdBasicTypes, NewPartsAndTheirEmptiness) {
  auto integer = Create("PT_Integer", "i");
  EXPECT_EQ(integer->GetAsString(), "0");
  EXPECT_FALSE(integer->IsEmpty());
  EXPECT_FALSE(integer->Changed());
  auto date = Create("PT_DateTime", "d");
  EXPECT_EQ(date->GetAsString(), "");
  EXPECT_TRUE(date->IsEmpty());
  EXPECT_TRUE(date->Changed()) << "the constructor stores its zero through SetValue";
  auto text = Create("PT_String", "s");
  text->SetAsString(" \t ");
  EXPECT_TRUE(text->IsEmpty());
  auto object = Create("PT_Object", "o");
  EXPECT_TRUE(object->IsEmpty());
  object->SetAsObject(std::make_shared<int>(5));
  EXPECT_FALSE(object->IsEmpty());
  EXPECT_EQ(*std::static_pointer_cast<int>(object->GetAsObject()), 5);
  auto stream = Create("PT_Stream", "st");
  EXPECT_TRUE(stream->IsEmpty());
  // The part shares the stream it is given and looks at its size when asked, so abc written
  // through bytes afterwards makes it non-empty.
  auto bytes = std::make_shared<std::stringstream>();
  stream->SetAsStream(bytes);
  EXPECT_TRUE(stream->IsEmpty()) << "a stream of size 0";
  *bytes << "abc";
  EXPECT_FALSE(stream->IsEmpty());
  EXPECT_EQ(stream->GetAsStream(), bytes);
}

// One row: a part type, the text written, the text read back (or the start of the error's message).
struct TTextCase {
  const char* Type;
  const char* Written;
  const char* Read;
  bool Fails = false;
};

TEST(qvdBasicTypes, TextConversionsOfTheParts) {
  // Integer text may have blanks around it but must fit 32 bits: 2147483648 is one past the
  // largest value. Floats refuse a dot and may come back in exponent form, 0,00001 as 1E-5. A date
  // at midnight is written without its time, and missing seconds become 00. A boolean part takes
  // lowercase true or 1; True reads as false without an error.
  const TTextCase cases[] = {
      {"PT_Integer", "  42 ", "42"},
      {"PT_Integer", "", "0"},
      {"PT_Integer", "-2147483648", "-2147483648"},
      {"PT_Integer", "12abc", "o Elemento p:TvrIntegerPart não pode ser convertido para Integer", true},
      {"PT_Integer", "0x10", "o Elemento p:TvrIntegerPart não pode ser convertido para Integer", true},
      {"PT_Integer", "2147483648", "o Elemento p:TvrIntegerPart não pode ser convertido para Integer", true},
      {"PT_Float", "1234,5", "1234,5"},
      {"PT_Float", "-0,25", "-0,25"},
      {"PT_Float", "1,5E20", "1,5E20"},
      {"PT_Float", "0,00001", "1E-5"},
      {"PT_Float", "0,1", "0,1"},
      {"PT_Float", "1.5", "o Elemento p:TvrFloatPart não pode ser convertido para Float", true},
      {"PT_DateTime", "05/01/2024", "05/01/2024"},
      {"PT_DateTime", "31/12/1999 23:59:58", "31/12/1999 23:59:58"},
      {"PT_DateTime", "01/02/2003 04:05", "01/02/2003 04:05:00"},
      {"PT_DateTime", "", ""},
      {"PT_DateTime", "2024-01-05", "o Elemento p:TvrDateTimePart não pode ser convertido para TDateTime",
       true},
      {"PT_DateTime", "31/02/2024", "o Elemento p:TvrDateTimePart não pode ser convertido para TDateTime",
       true},
      {"PT_Boolean", "true", "true"},
      {"PT_Boolean", "1", "true"},
      {"PT_Boolean", "True", "false"},
      {"PT_String", "  livre & solto ", "  livre & solto "},
  };
  for (const TTextCase& c : cases) {
    SCOPED_TRACE(std::string(c.Type) + " <- \"" + c.Written + "\"");
    auto part = Create(c.Type, "p");
    // A new PT_DateTime already counts as changed, so without this the check on Changed after a
    // successful write would prove nothing for it.
    part->SetChanged(false);
    if (c.Fails) {
      const std::string before = part->GetAsString();
      EXPECT_EQ(MessageOf<EvrElementConversionException>([&] { part->SetAsString(c.Written); }), c.Read);
      EXPECT_EQ(part->GetAsString(), before) << "a refused text changes nothing";
      EXPECT_FALSE(part->Changed());
    } else {
      part->SetAsString(c.Written);
      EXPECT_EQ(part->GetAsString(), c.Read);
      EXPECT_TRUE(part->Changed());
    }
  }
}

TEST(qvdBasicTypes, CrossTypeConversions) {
  auto integer = Create("PT_Integer", "i");
  integer->SetAsBoolean(true);
  EXPECT_EQ(integer->GetAsInteger(), 1);
  EXPECT_TRUE(integer->GetAsBoolean());
  // Reading an integer as a boolean accepts just 0 and 1, so 2 raises instead of counting as true.
  integer->SetAsInteger(2);
  EXPECT_EQ(MessageOf<EvrElementConversionException>([&] { integer->GetAsBoolean(); }),
            "Somente é aceito 0 ou 1 para conversão de Integer para valor booleano.");

  auto text = Create("PT_String", "s");
  // Unlike the boolean part, the text part ignores case here. Another word such as sim gives false
  // and does not raise.
  text->SetAsString("TRUE");
  EXPECT_TRUE(text->GetAsBoolean());
  text->SetAsString("sim");
  EXPECT_FALSE(text->GetAsBoolean());
  text->SetAsBoolean(false);
  EXPECT_EQ(text->GetAsString(), "false");
  // A text part keeps numbers and dates in written form and parses them on reading, so 2.5 passes
  // through "2,5". 45296.5 is 45296 days after 1899-12-30 plus half a day.
  text->SetAsInteger(-7);
  EXPECT_EQ(text->GetAsInteger(), -7);
  text->SetAsFloat(2.5);
  EXPECT_EQ(text->GetAsString(), "2,5");
  EXPECT_DOUBLE_EQ(text->GetAsFloat(), 2.5);
  text->SetAsDateTime(45296.5); // 05/01/2024 12:00
  EXPECT_EQ(text->GetAsString(), "05/01/2024 12:00:00");
  EXPECT_DOUBLE_EQ(text->GetAsDateTime(), 45296.5);
  text->SetAsString("abc");
  EXPECT_EQ(MessageOf<EvrElementConversionException>([&] { text->GetAsInteger(); }),
            "o Elemento s:TvrStringPart não pode ser convertido para Integer");
  EXPECT_THROW(text->GetAsFloat(), EvrElementConversionException);
  EXPECT_THROW(text->GetAsDateTime(), EvrElementConversionException);

  auto number = Create("PT_Float", "f");
  number->SetAsFloat(-3.99);
  EXPECT_EQ(number->GetAsInteger(), -3) << "truncated toward zero";
  number->SetAsInteger(8);
  EXPECT_DOUBLE_EQ(number->GetAsFloat(), 8.0);
}

TEST(qvdBasicTypes, UnsupportedAccessorsNameTheElementAndItsClass) {
  auto text = Create("PT_String", "campo");
  // The lambdas delay the calls until MessageOf runs them and catches the exception. The get and
  // set messages spell Tobject and TObject differently, and the comparison is exact.
  const std::pair<std::function<void()>, const char*> cases[] = {
      {[&] { text->GetAsObject(); }, "o Elemento campo:TvrStringPart não pode ser convertido para Tobject"},
      {[&] { text->SetAsObject(nullptr); },
       "o Elemento campo:TvrStringPart não pode ser convertido para TObject"},
      {[&] { text->GetAsStream(); }, "o Elemento campo:TvrStringPart não pode ser convertido para TStream"},
  };
  for (const auto& [call, message] : cases)
    EXPECT_EQ(MessageOf<EvrElementConversionException>(call), message);
  auto flag = Create("PT_Boolean", "b");
  EXPECT_EQ(MessageOf<EvrElementConversionException>([&] { flag->GetAsFloat(); }),
            "o Elemento b:TvrBooleanPart não pode ser convertido para Float");
  auto object = Create("PT_Object", "o");
  EXPECT_EQ(MessageOf<EvrElementConversionException>([&] { object->GetAsString(); }),
            "o Elemento o:TvrObjectPart não pode ser convertido para String");
  // A product cannot answer IsEmpty and raises. SetName is refused even with the name the product
  // already has.
  auto product = Create("PD_Product", "P");
  EXPECT_EQ(MessageOf<EvrElementIsEmptyException>([&] { product->IsEmpty(); }),
            "Não foi possível verificar se o elemento P:TvrProduct possui valor");
  EXPECT_EQ(MessageOf<EvrHashException>([&] { product->SetName("P"); }),
            "Não se pode renomear um componente");
}

TEST(qvdBasicTypes, PrototypeCopiesTheSchemaNotTheValues) {
  auto part = Create<TvrPart>("PT_Integer", "qtd");
  // Value, Ignore and Changed belong to the instance and stay behind, while name, Required, range,
  // help text and factory go along. Asking for a TvrPart still yields a TvrIntegerPart, which
  // typeid confirms.
  part->SetAsInteger(9);
  part->SetRequired(true);
  part->SetRange("0-99");
  part->SetHelpText("ajuda");
  part->SetIgnore(true);
  auto copy = part->PrototypeAs<TvrPart>();
  ASSERT_TRUE(copy);
  EXPECT_EQ(typeid(*copy), typeid(TvrIntegerPart));
  EXPECT_EQ(copy->Name(), "qtd");
  EXPECT_EQ(copy->Kind(), ekInteger);
  EXPECT_TRUE(copy->Required());
  EXPECT_EQ(copy->Range(), "0-99");
  EXPECT_EQ(copy->HelpText(), "ajuda");
  EXPECT_EQ(copy->FactoryName(), "Quibrel");
  EXPECT_EQ(copy->GetAsInteger(), 0);
  EXPECT_FALSE(copy->Ignore());
  EXPECT_FALSE(copy->Changed());

  auto product = Create<TvrProduct>("PD_Product", "Pessoa");
  product->CreateElement("PT_String", "nome")->SetAsString("Ana");
  product->CreateElement("PT_Integer", "idade")->SetAsInteger(30);
  // The twin gets elements of the same types in the same order, so idade is again at index 1, but
  // with empty values. NOME finds nome because lookup ignores case.
  auto twin = product->PrototypeAs<TvrProduct>();
  ASSERT_EQ(twin->ElementList().Count(), 2);
  EXPECT_EQ(twin->ElementList().GetKeyOfIndex(1), "idade");
  EXPECT_EQ(typeid(*twin->Items("idade")), typeid(TvrIntegerPart));
  EXPECT_EQ(twin->Items("nome")->GetAsString(), "");
  EXPECT_EQ(product->Items("NOME")->GetAsString(), "Ana") << "the original keeps its values";

  auto list = Create<TvrProductList>("PD_ProductList", "itens");
  list->SetAutoFree(false);
  list->SetItensName("item");
  // The list receives a bare pointer and has AutoFree off, so the test ends with its own call to
  // FreeList.
  TvrProduct* held = Create<TvrProduct>("PD_Product", "item").release();
  list->AddProduct(held);
  auto listCopy = list->PrototypeAs<TvrProductList>();
  EXPECT_EQ(listCopy->Count(), 0) << "items are not copied";
  EXPECT_FALSE(listCopy->AutoFree());
  EXPECT_EQ(listCopy->ItensName(), "item");
  list->FreeList();
}

class TFailingPart : public TvrStringPart {
public:
  const char* ClassName() const override { return "TFailingPart"; }

protected:
  // Prototype gets its new object from this method, so throwing here takes its failure path. The
  // exception must come out wrapped, with ClassName and the original text in one message.
  std::unique_ptr<TvrComponent> NewInstance() const override { throw std::runtime_error("sem memória"); }
};

TEST(qvdBasicTypes, PrototypeFailureNamesTheClass) {
  TFailingPart part;
  EXPECT_EQ(MessageOf<EvrPrototypeException>([&] { part.Prototype(); }),
            "Erro ao prototipar classe \"TFailingPart\": sem memória");
}

TEST(qvdBasicTypes, CreateElementKeepsTheFirstOfAName) {
  auto product = Create<TvrProduct>("PD_Product", "P");
  TvrElement* first = product->CreateElement("PT_String", "a");
  first->SetAsString("primeiro");
  // A counts as the same name as a, so the existing string part comes back and the type asked for
  // is ignored. A caller cannot assume it got an integer.
  TvrElement* again = product->CreateElement("PT_Integer", "A");
  EXPECT_EQ(again, first);
  EXPECT_EQ(product->ElementList().Count(), 1);
  // With an empty name the element is stored under its type name.
  TvrElement* unnamed = product->CreateElement("PT_Boolean", "");
  EXPECT_EQ(product->Items("PT_Boolean"), unnamed);
  EXPECT_EQ(MessageOf<EvrItemNotFoundException>([&] { product->Items("b"); }), "Item [b] não foi encontrado");
}

TEST(qvdBasicTypes, EraseResetChangedFlagIniAndFlatClone) {
  auto product = Create<TvrProduct>("PD_Product", "Pessoa");
  product->CreateElement("PT_String", "nome")->SetAsString("Ana");
  product->CreateElement("PT_Integer", "idade")->SetAsInteger(30);
  EXPECT_EQ(product->AsINI(), "[Pessoa]\r\nnome=Ana\r\nidade=30");

  auto nested = Create<TvrProduct>("PD_Product", "Endereco");
  nested->CreateElement("PT_String", "rua")->SetAsString("A");
  // inner stays usable after nested is moved, because the object itself goes into the element list
  // and not a copy.
  TvrProduct* inner = nested.get();
  product->ElementList().Add("endereco", std::move(nested));
  // A nested product prints as a section of its own after the plain values, headed by its name
  // Endereco and not by its key endereco. Lines are parted by CR LF, with none after the last.
  EXPECT_EQ(product->AsINI(), "[Pessoa]\r\nnome=Ana\r\nidade=30\r\n[Endereco]\r\nrua=A");

  product->Items("nome")->SetIgnore(true);
  // Besides the changed flags, this call clears Ignore.
  product->ResetChangedFlag();
  EXPECT_FALSE(product->Items("nome")->Ignore());
  EXPECT_FALSE(product->Items("idade")->Changed());
  EXPECT_FALSE(inner->Items("rua")->Changed()) << "nested products reset their own";

  EXPECT_THROW(product->CloneObject(), EvrElementConversionException) << "a nested product has no text";
  // CloneObject copies through text, so the nested product has to go first. In the flat copy idade
  // becomes a string part holding "30", and it does not count as changed.
  product->ElementList().Remove("endereco");
  auto flat = product->CloneObject();
  EXPECT_EQ(flat->Name(), "Pessoa");
  EXPECT_EQ(typeid(*flat->Items("idade")), typeid(TvrStringPart));
  EXPECT_EQ(flat->Items("idade")->GetAsString(), "30");
  EXPECT_FALSE(flat->Items("idade")->Changed());

  // Erase empties the values but keeps the elements, so nome and idade can still be read
  // afterwards; Clear removes the elements themselves.
  product->Erase();
  EXPECT_EQ(product->Items("nome")->GetAsString(), "");
  EXPECT_EQ(product->Items("idade")->GetAsInteger(), 0);
  product->Clear();
  EXPECT_EQ(product->ElementList().Count(), 0);
}

TEST(qvdBasicTypes, ProductListItemsAndOwnership) {
  auto list = Create<TvrProductList>("PD_ProductList", "itens");
  EXPECT_TRUE(list->AutoFree());
  // Adding without an argument needs a schema, and this list was given none.
  EXPECT_EQ(MessageOf<EqvdCheckParams>([&] { list->AddProduct(); }), "XSD not found");
  // release leaves a and b as bare pointers in the charge of the list, so nothing here may delete
  // them until they are taken out again.
  TvrProduct* a = Create<TvrProduct>("PD_Product", "Alfa").release();
  TvrProduct* b = Create<TvrProduct>("PD_Product", "beta").release();
  list->AddProduct(a);
  list->AddProduct(b);
  EXPECT_EQ(list->Count(), 2);
  EXPECT_EQ(list->ProductByName("BETA"), b);
  // Names are matched without regard to case. An unknown one gives -1 here, where ProductByName
  // raises. Two products fill indexes 0 and 1, so Item(2) is out of range.
  EXPECT_EQ(list->ProductIndex("alfa"), 0);
  EXPECT_EQ(list->ProductIndex("gama"), -1);
  EXPECT_EQ(MessageOf<EqvdInvalidProductException>([&] { list->ProductByName("gama"); }),
            "Produto gama não foi encontrado");
  EXPECT_THROW(list->Item(2), EvrException);

  // Removal takes the product out without deleting it, so the caller has to own it again. The one
  // behind it moves up from index 1 to 0.
  list->RemoveProduct(a);
  EXPECT_EQ(list->Item(0), b);
  std::unique_ptr<TvrProduct> removed(a); // ours again, still alive
  EXPECT_EQ(removed->Name(), "Alfa");
  // RemoveAll also gives up its products alive, which is why b can be wrapped, read and added once
  // more. FreeList then empties the list with that product back in its charge, so no pointer here
  // may use it afterwards.
  list->RemoveAll();
  EXPECT_EQ(list->Count(), 0);
  std::unique_ptr<TvrProduct> alsoRemoved(b);
  EXPECT_EQ(alsoRemoved->Name(), "beta");
  list->AddProduct(alsoRemoved.release());
  list->FreeList();
  EXPECT_EQ(list->Count(), 0);
}

} // namespace
} // namespace qvd
