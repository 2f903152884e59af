// qvd NFCom model: the field classes of the datasets that hold a document. Besides its value each field
// carries the XPaths of the value in the XML, the XSD type it was made from and two switches for the XML
// writer, reached through IqvdXSDNFComField.
//
// A field of these classes never cuts a value: a text longer than its size is kept whole (the size stays the
// declared length that the SQL and print layers read), and the authority's schema judges the document.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qvd/foundation/qvdDataSet.h"
#include "qvd/nfcom/qvdNFComGovUtils.h"

namespace qvd::nfcom {

class TQvdXSDNFComClientDataSet;

/// The XPath list as one comma-separated text: the list's delimited text (an item holding a blank, a control
/// character, a comma or a double quote is quoted), trimmed of blanks and control characters, then without
/// any double quote.
std::string ExtractXpathText(const std::vector<std::string>& aList);

/// The XML face of a field. It carries no ownership: a field lives as long as its dataset.
class IqvdXSDNFComField {
public:
  /// The field's own list, not a copy.
  virtual std::vector<std::string>& GetXPath() = 0;
  /// The list as it reads now, for readers: unlike GetXPath, it leaves a list the builder shares between the
  /// trees of one recorded walk shared.
  virtual const std::vector<std::string>& XPaths() const = 0;
  /// Copies the items of aValue into the field's list.
  virtual void SetXPath(const std::vector<std::string>& aValue) = 0;
  virtual std::string GetXsdType() const = 0;
  virtual void SetXsdType(const std::string& aValue) = 0;
  virtual bool GetGeraTagVazia() const = 0;
  virtual void SetGeraTagVazia(bool aValue) = 0;
  virtual bool GetGenerateFieldInXML() const = 0;
  virtual void SetGenerateFieldInXML(bool aValue) = 0;
  virtual std::string GetXPathText() const = 0;

protected:
  ~IqvdXSDNFComField() = default;
};

/// The XML face of aField; throws ::qvd::Exception "Interface not supported" when its class has none.
IqvdXSDNFComField& XSDNFComFieldOf(::qvd::TqvdField& aField);

/// The members every class with the XML face keeps: XPaths, XSD type, the two switches.
class TqvdXSDNFComFieldData : public IqvdXSDNFComField {
public:
  std::vector<std::string>& GetXPath() override {
    XmlFaceChanged();
    if (FSharedXPath) {
      FXPath = *FSharedXPath;
      FSharedXPath = nullptr;
    }
    return FXPath;
  }
  const std::vector<std::string>& XPaths() const override { return FSharedXPath ? *FSharedXPath : FXPath; }
  void SetXPath(const std::vector<std::string>& aValue) override {
    XmlFaceChanged();
    FXPath = aValue;
    FSharedXPath = nullptr;
  }
  /// The field reads aList (not copied) until its list is asked for to be changed. aList must outlive the
  /// field: the builder keeps the recorded walk that holds it alive with the field's dataset.
  void ShareXPath(const std::vector<std::string>& aList) {
    XmlFaceChanged();
    FXPath.clear();
    FSharedXPath = &aList;
  }
  std::string GetXsdType() const override { return FXsdType; }
  void SetXsdType(const std::string& aValue) override {
    XmlFaceChanged();
    FXsdType = aValue;
  }
  bool GetGeraTagVazia() const override { return FGeraTagVazia; }
  void SetGeraTagVazia(bool aValue) override {
    XmlFaceChanged();
    FGeraTagVazia = aValue;
  }
  bool GetGenerateFieldInXML() const override { return FGenerateFieldInXML; }
  /// The writer sets the switch for every record it writes: that is no change of the field as its builder
  /// made it, which takes the switch back to its made value (BackAsMade) when it takes the field again.
  void SetGenerateFieldInXML(bool aValue) override { FGenerateFieldInXML = aValue; }
  /// The switch as it is now is the one the field was made with.
  void KeepAsMade() { FGenerateAsMade = FGenerateFieldInXML; }
  void BackAsMade() { FGenerateFieldInXML = FGenerateAsMade; }
  std::string GetXPathText() const override { return ExtractXpathText(XPaths()); }

  // Property names of the field classes.
  std::vector<std::string>& XPath() { return GetXPath(); }
  std::string XPathText() const { return GetXPathText(); }

protected:
  ~TqvdXSDNFComFieldData() = default;
  /// Back to what a new field has: no XPath, no XSD type, written, no empty tag.
  void RenewXmlFace() {
    FXPath.clear();
    FSharedXPath = nullptr;
    FXsdType.clear();
    FGenerateFieldInXML = true;
    FGeraTagVazia = false;
  }

private:
  /// Every change of these members but the writer's switch forgets the field's builder mark
  /// (TqvdField::BuilderMark).
  virtual void XmlFaceChanged() = 0;

  std::vector<std::string> FXPath;
  const std::vector<std::string>* FSharedXPath = nullptr;
  std::string FXsdType;
  bool FGenerateFieldInXML = true;
  bool FGenerateAsMade = true;
  bool FGeraTagVazia = false;
};

/// The decimal places a schema type allows its numbers (\.[0-9]{2} or \.[0-9]{2,4} in its pattern).
struct TqvdDecimalPlaces {
  int Min = 0;
  int Max = 0;
  bool operator==(const TqvdDecimalPlaces&) const = default;
};

/// A string field with the allowed values, hint and tag data of a schema element. Keeps whole values.
///
/// Its numbers are the schema's: every amount of a document is text in the schema's decimal form ("111.54"),
/// as the readers load it and the XML writer writes it. So a number is read from that form (or, failing it,
/// from the regional one with a decimal comma, as the base field reads), and a number set is written in it
/// with the field's decimal places, when the builder found some in the field's schema type, else with the
/// places its 15 significant digits need.
class TRIDudAmlField : public ::qvd::TqvdField {
public:
  TRIDudAmlField(::qvd::TqvdDataSet& aDataSet, std::string aFieldName, int aSize);
  ~TRIDudAmlField() override;
  void Renew(int aSize) override;

  void SetAsString(std::string_view aValue) override;
  double AsFloat() const override;
  void SetAsFloat(double aValue) override;

  const std::optional<TqvdDecimalPlaces>& DecimalPlaces() const { return FDecimalPlaces; }
  void SetDecimalPlaces(std::optional<TqvdDecimalPlaces> aValue) {
    ForgetBuilderMark();
    FDecimalPlaces = aValue;
  }

  virtual std::string GetDica() const { return fDica; }
  virtual bool GetGeraTagVazia() const { return FGeraTagVazia; }
  virtual std::string GetTagXml() const { return FTagXML; }
  virtual std::string GetTpNode() const { return FTpNode; }
  virtual void SetTpNode(const std::string& aValue) {
    ForgetBuilderMark();
    FTpNode = aValue;
  }
  virtual void SetTagXml(const std::string& aValue) {
    ForgetBuilderMark();
    FTagXML = aValue;
  }
  virtual void SetGeraTagVazia(bool aValue) {
    ForgetBuilderMark();
    FGeraTagVazia = aValue;
  }
  virtual void SetDica(const std::string& aValue) {
    ForgetBuilderMark();
    fDica = aValue;
  }
  /// The allowed values, each followed by CR LF.
  virtual std::string GetEnumText() const;
  /// Splits aValue at commas with the engine's ParseString (items may be quoted; blanks do not split) and
  /// appends every item to the allowed values. Passes the engine's errors on.
  virtual void SetEnum(const std::string& aValue);
  /// With allowed values: the text (through the ANSI code page and back) must be empty or one of them,
  /// compared without regard to case, else EqvdNFComDataSetException
  /// "Conteúdo %s é inválido para o campo %s [%s].\r\nDica: %s" (text, field name, display label, hint).
  virtual void ValidarConteudo();

  /// The field's utilities object, created on the first call.
  const ::qvd::gov::IqvdGovUtilsClient& GetGovUtils();

  const std::vector<std::string>& AllowedValues() const { return fEnum; }

private:
  ::qvd::gov::IqvdGovUtilsClient FUtils;
  std::vector<std::string> fEnum;
  std::string FTpNode;
  std::string FTagXML;
  bool FGeraTagVazia = false;
  std::string fDica;
  std::optional<TqvdDecimalPlaces> FDecimalPlaces;
};

class TQvdXSDNFComCustomStringField : public TRIDudAmlField {
public:
  using TRIDudAmlField::TRIDudAmlField;
};

/// The string field of a schema element. Its empty-tag switch is the one of TRIDudAmlField, and both switches
/// go through the overridable operations, also from IqvdXSDNFComField.
class TqvdXSDNFComStringField : public TQvdXSDNFComCustomStringField, public TqvdXSDNFComFieldData {
public:
  TqvdXSDNFComStringField(::qvd::TqvdDataSet& aDataSet, std::string aFieldName, int aSize);
  void Renew(int aSize) override;

  bool GetGeraTagVazia() const override { return TRIDudAmlField::GetGeraTagVazia(); }
  void SetGeraTagVazia(bool aValue) override { TRIDudAmlField::SetGeraTagVazia(aValue); }
  bool GetGenerateFieldInXML() const override { return TqvdXSDNFComFieldData::GetGenerateFieldInXML(); }
  void SetGenerateFieldInXML(bool aValue) override { TqvdXSDNFComFieldData::SetGenerateFieldInXML(aValue); }

private:
  void XmlFaceChanged() override { ForgetBuilderMark(); }
};

/// Text of 256 characters or more (a wide memo).
class TqvdXSDNFComBlobField : public ::qvd::TqvdField, public TqvdXSDNFComFieldData {
public:
  TqvdXSDNFComBlobField(::qvd::TqvdDataSet& aDataSet, std::string aFieldName);
  /// The size stays 0, whatever aSize.
  void Renew(int aSize) override;

private:
  void XmlFaceChanged() override { ForgetBuilderMark(); }
};

class TQvdXSDNFComIntegerField : public ::qvd::TqvdField, public TqvdXSDNFComFieldData {
public:
  TQvdXSDNFComIntegerField(::qvd::TqvdDataSet& aDataSet, std::string aFieldName);
  /// The size stays 0, whatever aSize.
  void Renew(int aSize) override;

private:
  void XmlFaceChanged() override { ForgetBuilderMark(); }
};

class TQvdXSDNFComCurrencyField : public ::qvd::TqvdField, public TqvdXSDNFComFieldData {
public:
  TQvdXSDNFComCurrencyField(::qvd::TqvdDataSet& aDataSet, std::string aFieldName);
  /// The size stays 0, whatever aSize.
  void Renew(int aSize) override;

private:
  void XmlFaceChanged() override { ForgetBuilderMark(); }
};

class TQvdXSDNFComDateTimeField : public ::qvd::TqvdField, public TqvdXSDNFComFieldData {
public:
  TQvdXSDNFComDateTimeField(::qvd::TqvdDataSet& aDataSet, std::string aFieldName);
  /// The size stays 0, whatever aSize.
  void Renew(int aSize) override;

private:
  void XmlFaceChanged() override { ForgetBuilderMark(); }
};

/// The column of a master dataset that stands for a child dataset; not written as a value.
class TQvdNFComFieldLink : public TqvdXSDNFComStringField {
public:
  TQvdNFComFieldLink(::qvd::TqvdDataSet& aDataSet, std::string aFieldName, int aSize);
  void Renew(int aSize) override;

  /// Marks the link of an associative relation.
  bool Bidirecional() const { return FBidirecional; }
  void SetBidirecional(bool aValue) {
    ForgetBuilderMark();
    FBidirecional = aValue;
  }

private:
  bool FBidirecional = false;
};

/// A row handle column: XSDDS_ID (linked to its own dataset) or XSDDS_ID_ + master name (linked to that
/// master). Not written as a value.
class TQvdNFComHandleField : public TQvdXSDNFComIntegerField {
public:
  TQvdNFComHandleField(::qvd::TqvdDataSet& aDataSet, std::string aFieldName);
  void Renew(int aSize) override;

  /// The dataset whose handle the column holds (not owned).
  TQvdXSDNFComClientDataSet* DataSetLink() const { return FDataSetLinkName; }
  void SetDataSetLink(TQvdXSDNFComClientDataSet* aValue) {
    ForgetBuilderMark();
    FDataSetLinkName = aValue;
  }

private:
  TQvdXSDNFComClientDataSet* FDataSetLinkName = nullptr;
};

/// A column for values that are never written to the XML: GenerateFieldInXML is always False.
class TqvdXSDNFComVirtualStringField : public TqvdXSDNFComStringField {
public:
  using TqvdXSDNFComStringField::TqvdXSDNFComStringField;

  bool GetGenerateFieldInXML() const override { return false; }
};

} // namespace qvd::nfcom
