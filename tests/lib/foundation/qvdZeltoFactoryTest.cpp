#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "qvd/foundation/qvdBasicTypes.h"
#include "qvd/foundation/qvdZeltoFactory.h"
#include "qvdTestHelpers.h"

namespace qvd {
namespace {

TEST(qvdVrelDictionary, KeysIgnoreAsciiCaseAndKeepOrder) {
  TvrDictionary<int> dic;
  dic.Add("Abc", 1);
  dic.Add("xyz", 2);
  EXPECT_EQ(MessageOf<EvrException>([&] { dic.Add("ABC", 3); }), "Chave duplicada: ABC");
  EXPECT_EQ(dic.Count(), 2) << "a refused key changes nothing";
  EXPECT_EQ(dic.GetIndexOf("aBc"), 0);
  EXPECT_EQ(dic.GetKeyOfIndex(0), "Abc");
  EXPECT_EQ(dic.GetValueOfIndex(1), 2);
  EXPECT_EQ(dic["XYZ"], 2);
  EXPECT_TRUE(dic.ContainsKey("XyZ"));
  int value = 0;
  EXPECT_TRUE(dic.TryGetValue("abc", value));
  EXPECT_EQ(value, 1);
  EXPECT_FALSE(dic.TryGetValue("abd", value));
  // Only ASCII letters fold: accented letters are other keys.
  dic.Add("ação", 4);
  EXPECT_FALSE(dic.ContainsKey("AÇÃO"));
  EXPECT_EQ(MessageOf<EvrException>([&] { dic.GetKeyOfIndex(3); }), "Índice fora dos limites (3)");
  EXPECT_EQ(MessageOf<EvrException>([&] { dic.GetKeyOfIndex(-1); }), "Índice fora dos limites (-1)");

  dic.Remove("nada");
  EXPECT_EQ(dic.Count(), 3);
  dic.Remove("ABC");
  EXPECT_EQ(dic.GetKeyOfIndex(0), "xyz");
  EXPECT_EQ(dic.GetIndexOf("abc"), -1);
  dic.Clear();
  EXPECT_EQ(dic.Count(), 0);
  EXPECT_EQ(MessageOf<EvrItemNotFoundException>([&] { dic.GetItems("Qualquer"); }),
            "Item [Qualquer] não foi encontrado");
}

TEST(qvdVrelDictionary, PlainPointersAreNeverFreed) {
  TvrStringPart part;
  {
    TvrDictionary<TvrElement*> dic;
    dic.Add("a", &part);
    dic.Remove("a");
    dic.Add("a", &part);
    dic.Clear();
    dic.Add("a", &part);
  }
  part.SetAsString("still alive");
  EXPECT_EQ(part.GetAsString(), "still alive");
}

TEST(qvdVrelDictionary, ComparerOrdersAndHashesLikeEquality) {
  EXPECT_EQ(TvrCustomEqualityComparer::Compare("abc", "ABC"), 0);
  EXPECT_LT(TvrCustomEqualityComparer::Compare("abc", "ABD"), 0);
  EXPECT_GT(TvrCustomEqualityComparer::Compare("abcd", "ABC"), 0);
  EXPECT_TRUE(TvrCustomEqualityComparer::Equals("", ""));
  EXPECT_FALSE(TvrCustomEqualityComparer::Equals("", "a"));
  EXPECT_EQ(TvrCustomEqualityComparer::GetHashCode("Quibrel"),
            TvrCustomEqualityComparer::GetHashCode("qUIBREL"));
}

TEST(qvdZeltoFactory, QuibrelCreatesTheNineClassesByName) {
  struct TCase {
    const char* Type;
    const std::type_info& Class;
    const char* ClassName;
  };
  const TCase cases[] = {
      {"PD_Product", typeid(TvrProduct), "TvrProduct"},
      {"PD_ProductList", typeid(TvrProductList), "TvrProductList"},
      {"PT_Boolean", typeid(TvrBooleanPart), "TvrBooleanPart"},
      {"PT_String", typeid(TvrStringPart), "TvrStringPart"},
      {"PT_Float", typeid(TvrFloatPart), "TvrFloatPart"},
      {"PT_DateTime", typeid(TvrDateTimePart), "TvrDateTimePart"},
      {"PT_Integer", typeid(TvrIntegerPart), "TvrIntegerPart"},
      {"PT_Object", typeid(TvrObjectPart), "TvrObjectPart"},
      {"PT_Stream", typeid(TvrStreamPart), "TvrStreamPart"},
  };
  TvrComponentFactory& quibrel = QuibrelFactory();
  EXPECT_EQ(&WorkerFactory().GetItems("quibrel"), &quibrel) << "factory names ignore ASCII case";
  std::vector<std::string> names;
  for (const TCase& c : cases) {
    std::unique_ptr<TvrComponent> component = quibrel.CreateComponent(c.Type, "nome", "descrição", "x.ini");
    ASSERT_TRUE(component) << c.Type;
    EXPECT_EQ(typeid(*component), c.Class) << c.Type;
    EXPECT_STREQ(component->ClassName(), c.ClassName);
    EXPECT_EQ(component->Name(), "nome");
    EXPECT_EQ(component->Description(), "descrição");
    EXPECT_EQ(component->FactoryName(), "Quibrel");
    names.push_back(c.Type);
  }
  EXPECT_EQ(quibrel.ComponentNames(), names) << "registration order";

  std::unique_ptr<TvrComponent> unnamed = quibrel.CreateComponent("PT_String", "", "", "");
  EXPECT_EQ(unnamed->Name(), "PT_String");
  EXPECT_EQ(MessageOf<EvrException>([&] { quibrel.CreateComponent("pd_product", "", "", ""); }),
            "Componente [pd_product] não encontrado na factory [Quibrel].")
      << "component type names are exact";
  EXPECT_EQ(MessageOf<EvrException>([&] { quibrel.CreateComponent("PT_Xml", "", "", ""); }),
            "Componente [PT_Xml] não encontrado na factory [Quibrel].");
}

std::unique_ptr<TvrComponent> CreateSmall(const std::string& aName, const std::string& aDefaults) {
  auto part = std::make_unique<TvrStringPart>();
  part->SetAsString(aName + "|" + aDefaults);
  return part;
}

TEST(qvdZeltoFactory, OtherFactoriesFallBackOnQuibrelAndSmallFactoriesComeFirst) {
  TvrComponentFactories& registry = WorkerFactory();
  registry.RegisterFactory("Teste");
  EXPECT_THROW(registry.RegisterFactory("TESTE"), EvrException);
  TvrComponentFactory& own = registry.GetItems("Teste");

  own.RegisterComponent("Texto", &ComponentClassOf<TvrStringPart>);
  own.RegisterComponent("Texto", &ComponentClassOf<TvrIntegerPart>);
  own.RegisterSmallFactory("Pequena", &CreateSmall);
  own.RegisterSmallFactory("PEQUENA", &CreateSmall);
  EXPECT_EQ(own.ComponentNames(), (std::vector<std::string>{"Texto", "Pequena"}));

  std::unique_ptr<TvrComponent> text = own.CreateComponent("Texto", "t", "", "");
  EXPECT_EQ(typeid(*text), typeid(TvrStringPart)) << "the first registration stays";
  EXPECT_EQ(text->FactoryName(), "Teste");

  std::unique_ptr<TvrComponent> fallback = own.CreateComponent("PT_Boolean", "b", "", "");
  EXPECT_EQ(typeid(*fallback), typeid(TvrBooleanPart));
  EXPECT_EQ(fallback->FactoryName(), "Teste");

  std::unique_ptr<TvrComponent> small = own.CreateComponent("pequena", "n", "d", "defaults.ini");
  auto* part = dynamic_cast<TvrStringPart*>(small.get());
  ASSERT_TRUE(part);
  EXPECT_EQ(part->GetAsString(), "n|") << "the defaults file is not passed on";
  EXPECT_EQ(part->Name(), "") << "a small factory names its components itself";
  EXPECT_EQ(part->FactoryName(), "Teste");

  EXPECT_EQ(MessageOf<EvrException>([&] { own.CreateComponent("Nada", "", "", ""); }),
            "Componente [Nada] não encontrado na factory [Teste].");
  registry.UnregisterFactory("teste");
  EXPECT_EQ(MessageOf<EvrItemNotFoundException>([&] { registry.UnregisterFactory("Teste"); }),
            "Item [Teste] não foi encontrado");
}

TEST(qvdZeltoFactory, RegistryIsGoneAfterUnloadUntilStartedAgain) {
  QuibrelFactory();
  FinalizeWorkerFactory();
  EXPECT_EQ(MessageOf<EvrException>([] { WorkerFactory(); }), "WorkerFactory ainda não inicializada.");
  EXPECT_THROW(QuibrelFactory(), EvrException);
  InitializeWorkerFactory();
  EXPECT_EQ(QuibrelFactory().ComponentNames().size(), 9u);
}

} // namespace
} // namespace qvd
