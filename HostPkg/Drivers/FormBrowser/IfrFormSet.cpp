/*
 * Turns the forms packages of a package list into form sets in two stages. Parse copies the list,
 * walks its packages and hands each forms package to ParsePackage, which checks opcode lengths and
 * scopes and builds a tree of nodes. FormSetReader then walks the tree of each form set, stores
 * first and forms second, and gathers conditions, statements, options and defaults. The results
 * point at nodes, and nodes point into the copied bytes, so a form set is usable only while its
 * package list lives. A failure at either stage sets the error text and drops the whole list.
 */
#include "IfrFormSet.h"

#include <cstring>

namespace Host {
namespace {

// Scopes nest no deeper than this; deeper packages are refused, so no walk recurses far.
constexpr size_t kMaxDepth = 64;

// Pairs an opcode with the fewest bytes it may declare. A byte is enough for the length, as an
// opcode's own length field has seven bits.
struct MinimumLength {
  UINT8 Code;
  UINT8 Length;
};

// The shortest each opcode may be where the browser reads its fields.
constexpr MinimumLength kMinimumLengths[] = {
    {EFI_IFR_FORM_OP, sizeof(EFI_IFR_FORM)},
    {EFI_IFR_SUBTITLE_OP, sizeof(EFI_IFR_SUBTITLE)},
    {EFI_IFR_TEXT_OP, sizeof(EFI_IFR_TEXT)},
    {EFI_IFR_ONE_OF_OP, sizeof(EFI_IFR_ONE_OF) + 3},
    {EFI_IFR_CHECKBOX_OP, sizeof(EFI_IFR_CHECKBOX)},
    {EFI_IFR_NUMERIC_OP, sizeof(EFI_IFR_NUMERIC) + 3},
    {EFI_IFR_PASSWORD_OP, sizeof(EFI_IFR_PASSWORD)},
    {EFI_IFR_ONE_OF_OPTION_OP, sizeof(EFI_IFR_ONE_OF_OPTION)},
    {EFI_IFR_ACTION_OP, sizeof(EFI_IFR_OP_HEADER) + sizeof(EFI_IFR_QUESTION_HEADER)},
    {EFI_IFR_RESET_BUTTON_OP, sizeof(EFI_IFR_RESET_BUTTON)},
    {EFI_IFR_FORM_SET_OP, sizeof(EFI_IFR_FORM_SET)},
    {EFI_IFR_REF_OP, sizeof(EFI_IFR_REF)},
    {EFI_IFR_NO_SUBMIT_IF_OP, sizeof(EFI_IFR_NO_SUBMIT_IF)},
    {EFI_IFR_INCONSISTENT_IF_OP, sizeof(EFI_IFR_INCONSISTENT_IF)},
    {EFI_IFR_EQ_ID_VAL_OP, sizeof(EFI_IFR_EQ_ID_VAL)},
    {EFI_IFR_DATE_OP, sizeof(EFI_IFR_DATE)},
    {EFI_IFR_TIME_OP, sizeof(EFI_IFR_TIME)},
    {EFI_IFR_STRING_OP, sizeof(EFI_IFR_STRING)},
    {EFI_IFR_ORDERED_LIST_OP, sizeof(EFI_IFR_ORDERED_LIST)},
    {EFI_IFR_VARSTORE_OP, OFFSET_OF(EFI_IFR_VARSTORE, Name) + 1},
    {EFI_IFR_VARSTORE_NAME_VALUE_OP, sizeof(EFI_IFR_VARSTORE_NAME_VALUE)},
    {EFI_IFR_VARSTORE_EFI_OP, OFFSET_OF(EFI_IFR_VARSTORE_EFI, Name) + 1},
    {EFI_IFR_DEFAULT_OP, sizeof(EFI_IFR_DEFAULT_2)},
    {EFI_IFR_DEFAULTSTORE_OP, sizeof(EFI_IFR_DEFAULTSTORE)},
    {EFI_IFR_FORM_MAP_OP, sizeof(EFI_IFR_FORM_MAP)},
    {EFI_IFR_GUID_OP, sizeof(EFI_IFR_GUID)},
    {EFI_IFR_WARNING_IF_OP, sizeof(EFI_IFR_WARNING_IF)},
};

// Opcodes absent from the table need only their two-byte header. Whoever reads more of such an
// opcode has to test its length first, as EvaluateCondition does for EQ_ID_ID.
UINT8 MinimumLengthOf(UINT8 Code)
{
  for (const MinimumLength &Entry : kMinimumLengths) {
    if (Entry.Code == Code) {
      return Entry.Length;
    }
  }
  return sizeof(EFI_IFR_OP_HEADER);
}

template <typename T> T Field(const UINT8 *Op, size_t Offset)
{
  T Value;
  std::memcpy(&Value, Op + Offset, sizeof(T));
  return Value;
}

// Builds the number lowest byte first, whatever the host's byte order: bytes 34 12 give 0x34 |
// 0x12 << 8 = 0x1234. Bytes past the eighth are ignored and a size of 0 gives 0.
UINT64 ReadLittle(const UINT8 *Bytes, size_t Size)
{
  UINT64 Value = 0;
  for (size_t Index = 0; Index < Size && Index < 8; Index++) {
    Value |= UINT64(Bytes[Index]) << (8 * Index);
  }
  return Value;
}

// The opcodes that become records of a form. GUID opcodes are among them, so a label inside a form
// keeps its place in the order of statements.
bool IsStatement(UINT8 Code)
{
  switch (Code) {
  case EFI_IFR_SUBTITLE_OP:
  case EFI_IFR_TEXT_OP:
  case EFI_IFR_ONE_OF_OP:
  case EFI_IFR_CHECKBOX_OP:
  case EFI_IFR_NUMERIC_OP:
  case EFI_IFR_PASSWORD_OP:
  case EFI_IFR_ACTION_OP:
  case EFI_IFR_RESET_BUTTON_OP:
  case EFI_IFR_REF_OP:
  case EFI_IFR_DATE_OP:
  case EFI_IFR_TIME_OP:
  case EFI_IFR_STRING_OP:
  case EFI_IFR_ORDERED_LIST_OP:
  case EFI_IFR_GUID_OP:
    return true;
  default:
    return false;
  }
}

// Defined by exclusion: a statement added above counts as a question unless it is also ruled out
// here. Each question opcode needs a row in the length table that covers the question header,
// because ReadQuestion reads that header without a further test.
bool IsQuestion(UINT8 Code)
{
  return IsStatement(Code) && Code != EFI_IFR_SUBTITLE_OP && Code != EFI_IFR_TEXT_OP &&
         Code != EFI_IFR_RESET_BUTTON_OP && Code != EFI_IFR_GUID_OP;
}

bool IsCondition(UINT8 Code)
{
  return Code == EFI_IFR_SUPPRESS_IF_OP || Code == EFI_IFR_GRAY_OUT_IF_OP || Code == EFI_IFR_DISABLE_IF_OP;
}

// Unlike a condition, a check governs no statements. Its whole scope is its expression, which is
// why ReadQuestionScope takes all its children as terms.
bool IsCheck(UINT8 Code)
{
  return Code == EFI_IFR_INCONSISTENT_IF_OP || Code == EFI_IFR_NO_SUBMIT_IF_OP || Code == EFI_IFR_WARNING_IF_OP;
}

// Opcodes that belong to an expression rather than to the statements a condition governs.
bool IsExpression(UINT8 Code)
{
  // Relies on the numbering of the UEFI specification, where EQ_ID_VAL, EQ_ID_ID, EQ_ID_VAL_LIST,
  // AND, OR and NOT are consecutive.
  if (Code >= EFI_IFR_EQ_ID_VAL_OP && Code <= EFI_IFR_NOT_OP) {
    return true;
  }
  if (Code == EFI_IFR_RULE_OP || Code == EFI_IFR_TO_LOWER_OP || Code == EFI_IFR_TO_UPPER_OP || Code == EFI_IFR_MAP_OP ||
      Code == EFI_IFR_CATENATE_OP || Code == EFI_IFR_SECURITY_OP || Code == EFI_IFR_MATCH2_OP) {
    return true;
  }
  // Belonging to an expression does not mean being supported: LENGTH is gathered here and then
  // refused by EvaluateCondition.
  return (Code >= EFI_IFR_MATCH_OP && Code <= EFI_IFR_SPAN_OP && Code != EFI_IFR_VERSION_OP && Code != EFI_IFR_END_OP);
}

// Fills one IfrFormSet from one FORM_SET node. Form_ points at the form being walked and is
// meaningful only during that walk. After a false return Set_ is partly filled and has to be
// thrown away, as ParsePackage does.
class FormSetReader {
public:
  FormSetReader(IfrFormSet &Set, std::string &Error) : Set_(Set), Error_(Error) {}

  bool Read(const IfrNode &Node)
  {
    const UINT8 *Op = Node.Op;
    // The low two bits count the class GUIDs that follow the fixed part. A FORM_SET of 23 bytes
    // that announces 2 classes is refused, since it would need 23 + 2 * 16 = 55.
    const UINT8 Classes = Field<UINT8>(Op, OFFSET_OF(EFI_IFR_FORM_SET, Flags)) & 3;
    if (Node.Length < sizeof(EFI_IFR_FORM_SET) + Classes * sizeof(EFI_GUID)) {
      return Fail("a form set's class GUIDs lie past its opcode");
    }
    Set_.Node = &Node;
    Set_.Guid = Field<EFI_GUID>(Op, OFFSET_OF(EFI_IFR_FORM_SET, Guid));
    Set_.Title = Field<UINT16>(Op, OFFSET_OF(EFI_IFR_FORM_SET, FormSetTitle));
    Set_.Help = Field<UINT16>(Op, OFFSET_OF(EFI_IFR_FORM_SET, Help));
    for (UINT8 Index = 0; Index < Classes; Index++) {
      Set_.ClassGuids.push_back(Field<EFI_GUID>(Op, sizeof(EFI_IFR_FORM_SET) + Index * sizeof(EFI_GUID)));
    }
    // The stores get a pass of their own before any form is read. ReadQuestion looks its store up
    // by id, and would otherwise refuse a question whose store is declared after the form.
    for (const IfrNode &Child : Node.Children) {
      if (!ReadFormSetChild(Child)) {
        return false;
      }
    }
    for (const IfrNode &Child : Node.Children) {
      if (Child.Code == EFI_IFR_FORM_OP || Child.Code == EFI_IFR_FORM_MAP_OP) {
        IfrForm Form;
        // FORM_MAP keeps its id where FORM does, but has no title there, so its Title stays 0.
        Form.Id = Field<UINT16>(Child.Op, OFFSET_OF(EFI_IFR_FORM, FormId));
        if (Child.Code == EFI_IFR_FORM_OP) {
          Form.Title = Field<UINT16>(Child.Op, OFFSET_OF(EFI_IFR_FORM, FormTitle));
        }
        // Form(0) gives the first form rather than one with the id 0. Without the second test, a
        // form with the id 0 would be refused as a duplicate whenever another form came before it.
        if (Set_.Form(Form.Id) != nullptr && Form.Id != 0) {
          return Fail("two forms have the id " + std::to_string(Form.Id));
        }
        // The form is still a local here and moves into the set after the walk. Statements name
        // their parent by index, so the move leaves those links intact.
        Form_ = &Form;
        if (!Walk(Child.Children, 0, {}, -1)) {
          return false;
        }
        Set_.Forms.push_back(std::move(Form));
      }
    }
    return true;
  }

private:
  bool Fail(const std::string &What)
  {
    Error_ = What;
    return false;
  }

  bool ReadFormSetChild(const IfrNode &Child)
  {
    IfrVarStore Store;
    const UINT8 *Op = Child.Op;
    // Stays 0 for a name/value store, whose opcode carries no name, and so skips the scan below.
    size_t NameAt = 0;
    switch (Child.Code) {
    case EFI_IFR_VARSTORE_OP:
      Store.Kind = VarStoreKind::Buffer;
      Store.Guid = Field<EFI_GUID>(Op, OFFSET_OF(EFI_IFR_VARSTORE, Guid));
      Store.Id = Field<UINT16>(Op, OFFSET_OF(EFI_IFR_VARSTORE, VarStoreId));
      Store.Size = Field<UINT16>(Op, OFFSET_OF(EFI_IFR_VARSTORE, Size));
      NameAt = OFFSET_OF(EFI_IFR_VARSTORE, Name);
      break;
    case EFI_IFR_VARSTORE_EFI_OP:
      Store.Kind = VarStoreKind::Efi;
      Store.Id = Field<UINT16>(Op, OFFSET_OF(EFI_IFR_VARSTORE_EFI, VarStoreId));
      Store.Guid = Field<EFI_GUID>(Op, OFFSET_OF(EFI_IFR_VARSTORE_EFI, Guid));
      Store.Attributes = Field<UINT32>(Op, OFFSET_OF(EFI_IFR_VARSTORE_EFI, Attributes));
      Store.Size = Field<UINT16>(Op, OFFSET_OF(EFI_IFR_VARSTORE_EFI, Size));
      NameAt = OFFSET_OF(EFI_IFR_VARSTORE_EFI, Name);
      break;
    case EFI_IFR_VARSTORE_NAME_VALUE_OP:
      Store.Kind = VarStoreKind::NameValue;
      Store.Id = Field<UINT16>(Op, OFFSET_OF(EFI_IFR_VARSTORE_NAME_VALUE, VarStoreId));
      Store.Guid = Field<EFI_GUID>(Op, OFFSET_OF(EFI_IFR_VARSTORE_NAME_VALUE, Guid));
      break;
    case EFI_IFR_GUID_OP:
      Set_.ExtraOps.push_back(&Child);
      return true;
    default:
      // Forms arrive here too and are passed over; the second loop of Read takes them.
      return true;
    }
    if (NameAt != 0) {
      size_t End = NameAt;
      // Stops at the opcode's end as well as at the zero, so an unterminated name shows as End
      // having reached Length instead of running into the next opcode.
      while (End < Child.Length && Op[End] != 0) {
        Store.Name.push_back(char16_t(Op[End]));
        End++;
      }
      if (End >= Child.Length) {
        return Fail("a store's name runs past its opcode");
      }
    }
    // A question uses store id 0 to say that it has no store, so no store may claim it. Refusing
    // duplicates keeps the lookup by id unambiguous.
    if (Store.Id == 0 || Set_.VarStore(Store.Id) != nullptr) {
      return Fail("store id " + std::to_string(Store.Id) + " is 0 or declared twice");
    }
    Set_.VarStores.push_back(std::move(Store));
    return true;
  }

  // Visits the nodes in package order, carrying the enclosing conditions, outermost first, and the
  // index of the enclosing subtitle or -1. Conditions recurse directly and subtitles through
  // AddStatement, so the depth is bounded by the scope limit of the parser.
  bool Walk(const std::vector<IfrNode> &Nodes, size_t From, std::vector<const IfrCondition *> Conditions, int Parent)
  {
    for (size_t Index = From; Index < Nodes.size(); Index++) {
      const IfrNode &Node = Nodes[Index];
      if (IsCondition(Node.Code)) {
        // Adding to a deque leaves its earlier elements in place, so the pointers that statements
        // already hold stay valid while more conditions are read.
        IfrCondition &Condition = Set_.Conditions.emplace_back();
        Condition.Code = Node.Code;
        Condition.Node = &Node;
        // The expression stands first in the scope and the first other opcode begins the governed
        // statements. For SUPPRESS_IF holding EQ_ID_VAL and NUMERIC, First ends at 1 and the walk
        // goes on from the NUMERIC.
        size_t First = 0;
        while (First < Node.Children.size() && IsExpression(Node.Children[First].Code)) {
          Condition.Expression.push_back(&Node.Children[First]);
          First++;
        }
        // A copy, so that siblings after this condition do not inherit it.
        std::vector<const IfrCondition *> Inner = Conditions;
        Inner.push_back(&Condition);
        if (!Walk(Node.Children, First, Inner, Parent)) {
          return false;
        }
      } else if (Node.Code == EFI_IFR_MODAL_TAG_OP) {
        Form_->Modal = true;
      } else if (IsStatement(Node.Code)) {
        if (!AddStatement(Node, Conditions, Parent)) {
          return false;
        }
      }
    }
    return true;
  }

  bool AddStatement(const IfrNode &Node, const std::vector<const IfrCondition *> &Conditions, int Parent)
  {
    IfrStatement Statement;
    Statement.Node = &Node;
    Statement.Code = Node.Code;
    Statement.Parent = Parent;
    Statement.Conditions = Conditions;
    if (IsQuestion(Node.Code) && !ReadQuestion(Node, Conditions, Statement)) {
      return false;
    }
    Form_->Statements.push_back(std::move(Statement));
    // The subtitle is pushed before its children are walked, so its index is known and a parent
    // always precedes what it holds. The children of a question are not statements;
    // ReadQuestionScope has read them by now.
    if (Node.Code == EFI_IFR_SUBTITLE_OP && !Node.Children.empty()) {
      return Walk(Node.Children, 0, Conditions, int(Form_->Statements.size() - 1));
    }
    return true;
  }

  // Reads the common header, the width by type, then the scope, and tests the store last. The
  // order matters: an ordered list's width is known only from its options, and the store test
  // needs the width.
  bool ReadQuestion(const IfrNode &Node, const std::vector<const IfrCondition *> &Conditions, IfrStatement &Q)
  {
    const UINT8 *Op = Node.Op;
    constexpr size_t At = sizeof(EFI_IFR_OP_HEADER);
    Q.IsQuestion = true;
    Q.QuestionId = Field<UINT16>(Op, At + OFFSET_OF(EFI_IFR_QUESTION_HEADER, QuestionId));
    Q.VarStoreId = Field<UINT16>(Op, At + OFFSET_OF(EFI_IFR_QUESTION_HEADER, VarStoreId));
    Q.Offset = Field<UINT16>(Op, At + OFFSET_OF(EFI_IFR_QUESTION_HEADER, VarStoreInfo));
    Q.Flags = Field<UINT8>(Op, At + OFFSET_OF(EFI_IFR_QUESTION_HEADER, Flags));
    constexpr size_t Tail = sizeof(EFI_IFR_OP_HEADER) + sizeof(EFI_IFR_QUESTION_HEADER);
    switch (Node.Code) {
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_NUMERIC_OP: {
      // The low two bits choose the size, and their values 0 to 3 are also the type codes of the 8
      // to 64 bit numbers, hence the direct use as ValueType. Minimum, maximum and step follow at
      // that width: size 2 means 4 bytes each, so the opcode needs 13 + 1 + 3 * 4 = 26 bytes.
      const UINT8 Size = Field<UINT8>(Op, Tail) & EFI_IFR_NUMERIC_SIZE;
      Q.ValueType = Size;
      Q.Width = UINT16(1U << Size);
      if (Node.Length < Tail + 1 + 3 * Q.Width) {
        return Fail("a numeric question's bounds lie past its opcode");
      }
      break;
    }
    case EFI_IFR_CHECKBOX_OP:
      Q.ValueType = EFI_IFR_TYPE_BOOLEAN;
      Q.Width = 1;
      // A checkbox's flags give both defaults; DEFAULT opcodes in its scope override them.
      Q.StandardDefault = (Field<UINT8>(Op, Tail) & EFI_IFR_CHECKBOX_DEFAULT) != 0 ? 1 : 0;
      Q.ManufacturingDefault = (Field<UINT8>(Op, Tail) & EFI_IFR_CHECKBOX_DEFAULT_MFG) != 0 ? 1 : 0;
      break;
    case EFI_IFR_DATE_OP:
      Q.ValueType = EFI_IFR_TYPE_DATE;
      Q.Width = sizeof(EFI_HII_DATE);
      break;
    case EFI_IFR_TIME_OP:
      Q.ValueType = EFI_IFR_TYPE_TIME;
      Q.Width = sizeof(EFI_HII_TIME);
      break;
    case EFI_IFR_STRING_OP:
      Q.ValueType = EFI_IFR_TYPE_STRING;
      // MaxSize counts characters, so 8 of them take 16 bytes in the store.
      Q.Width = UINT16(Field<UINT8>(Op, OFFSET_OF(EFI_IFR_STRING, MaxSize)) * sizeof(CHAR16));
      break;
    case EFI_IFR_PASSWORD_OP:
      Q.ValueType = EFI_IFR_TYPE_STRING;
      Q.Width = UINT16(Field<UINT16>(Op, OFFSET_OF(EFI_IFR_PASSWORD, MaxSize)) * sizeof(CHAR16));
      break;
    case EFI_IFR_ORDERED_LIST_OP:
      Q.ValueType = EFI_IFR_TYPE_BUFFER;
      break;
    case EFI_IFR_ACTION_OP:
      Q.ValueType = EFI_IFR_TYPE_ACTION;
      break;
    case EFI_IFR_REF_OP:
      Q.ValueType = EFI_IFR_TYPE_REF;
      break;
    default:
      break;
    }
    if (!ReadQuestionScope(Node.Children, Conditions, Q)) {
      return false;
    }
    if (Node.Code == EFI_IFR_ORDERED_LIST_OP) {
      const UINT8 Containers = Field<UINT8>(Op, OFFSET_OF(EFI_IFR_ORDERED_LIST, MaxContainers));
      // The store holds MaxContainers elements of the first option's type: 3 containers of 8-bit
      // options take 3 bytes. Without options one byte each is assumed. Types without a fixed
      // width and references fall outside 1 to 8 and are refused.
      const UINT16 Element = Q.Options.empty() ? 1 : IfrValueWidth(Q.Options.front().Op->Type);
      if (Element == 0 || Element > 8) {
        return Fail("an ordered list's options are not numbers");
      }
      Q.Width = UINT16(Containers * Element);
    }
    if (Node.Code == EFI_IFR_ACTION_OP || Node.Code == EFI_IFR_REF_OP) {
      Q.VarStoreId = 0; // no value of their own is kept
      return true;
    }
    // A question without a store has no place that could lie out of range.
    if (Q.VarStoreId == 0) {
      return true;
    }
    const IfrVarStore *Store = Set_.VarStore(Q.VarStoreId);
    if (Store == nullptr) {
      return Fail("question " + std::to_string(Q.QuestionId) + " names store " + std::to_string(Q.VarStoreId) +
                  ", which the form set does not declare");
    }
    // In a name/value store the Offset field holds a string id, so only the other kinds have a
    // range to test. The sum is taken as size_t and cannot wrap. Four bytes at offset 2 of a
    // 4-byte store reach 6 and are refused.
    if (Store->Kind != VarStoreKind::NameValue && size_t(Q.Offset) + Q.Width > Store->Size) {
      return Fail("question " + std::to_string(Q.QuestionId) + " lies past the end of its store");
    }
    return true;
  }

  // Options and defaults, also those inside conditions of the question's own scope.
  bool ReadQuestionScope(const std::vector<IfrNode> &Nodes, const std::vector<const IfrCondition *> &Conditions,
                         IfrStatement &Q)
  {
    for (const IfrNode &Child : Nodes) {
      if (Child.Code == EFI_IFR_ONE_OF_OPTION_OP) {
        const auto *Option = reinterpret_cast<const EFI_IFR_ONE_OF_OPTION *>(Child.Op);
        const UINT16 Width = IfrValueWidth(Option->Type);
        if (Child.Length < sizeof(EFI_IFR_ONE_OF_OPTION) + Width) {
          return Fail("an option's value lies past its opcode");
        }
        Q.Options.push_back({Option, Conditions});
        // Fills only an empty default, so the first flagged option wins, while a DEFAULT opcode
        // below assigns outright and wins wherever it stands. A reference is wider than 8 bytes
        // and cannot be held as a number.
        if ((Option->Flags & EFI_IFR_OPTION_DEFAULT) != 0 && !Q.StandardDefault && Width <= 8) {
          Q.StandardDefault = ReadLittle(Child.Op + sizeof(EFI_IFR_ONE_OF_OPTION), Width);
        }
        if ((Option->Flags & EFI_IFR_OPTION_DEFAULT_MFG) != 0 && !Q.ManufacturingDefault && Width <= 8) {
          Q.ManufacturingDefault = ReadLittle(Child.Op + sizeof(EFI_IFR_ONE_OF_OPTION), Width);
        }
      } else if (Child.Code == EFI_IFR_DEFAULT_OP) {
        const UINT16 DefaultId = Field<UINT16>(Child.Op, OFFSET_OF(EFI_IFR_DEFAULT, DefaultId));
        const UINT8 Type = Field<UINT8>(Child.Op, OFFSET_OF(EFI_IFR_DEFAULT, Type));
        const UINT16 Width = IfrValueWidth(Type);
        // A DEFAULT with a scope takes its value from an expression in it, so its own bytes need
        // not hold one, and no default is recorded for it.
        if (Child.Children.empty() && Child.Length < OFFSET_OF(EFI_IFR_DEFAULT, Value) + Width) {
          return Fail("a default's value lies past its opcode");
        }
        if (Child.Children.empty() && Width <= 8) {
          const UINT64 Value = ReadLittle(Child.Op + OFFSET_OF(EFI_IFR_DEFAULT, Value), Width);
          if (DefaultId == EFI_HII_DEFAULT_CLASS_STANDARD) {
            Q.StandardDefault = Value;
          } else if (DefaultId == EFI_HII_DEFAULT_CLASS_MANUFACTURING) {
            Q.ManufacturingDefault = Value;
          }
        }
      } else if (IsCheck(Child.Code)) {
        IfrCondition &Check = Set_.Conditions.emplace_back();
        Check.Code = Child.Code;
        Check.Node = &Child;
        for (const IfrNode &Term : Child.Children) {
          Check.Expression.push_back(&Term);
        }
        Q.Checks.push_back(&Check);
      } else if (IsCondition(Child.Code)) {
        IfrCondition &Condition = Set_.Conditions.emplace_back();
        Condition.Code = Child.Code;
        Condition.Node = &Child;
        size_t First = 0;
        while (First < Child.Children.size() && IsExpression(Child.Children[First].Code)) {
          Condition.Expression.push_back(&Child.Children[First]);
          First++;
        }
        std::vector<const IfrCondition *> Inner = Conditions;
        Inner.push_back(&Condition);
        if (!ReadGoverned(Child.Children, First, Inner, Q)) {
          return false;
        }
      }
    }
    return true;
  }

  // Gathers the options behind a condition's expression, which ends at From. Each keeps the
  // conditions it stands under, so they can be evaluated when the question is shown.
  bool ReadGoverned(const std::vector<IfrNode> &Nodes, size_t From, const std::vector<const IfrCondition *> &Conditions,
                    IfrStatement &Q)
  {
    for (size_t Index = From; Index < Nodes.size(); Index++) {
      const IfrNode &Child = Nodes[Index];
      if (Child.Code != EFI_IFR_ONE_OF_OPTION_OP) {
        continue;
      }
      const auto *Option = reinterpret_cast<const EFI_IFR_ONE_OF_OPTION *>(Child.Op);
      if (Child.Length < sizeof(EFI_IFR_ONE_OF_OPTION) + IfrValueWidth(Option->Type)) {
        return Fail("an option's value lies past its opcode");
      }
      Q.Options.push_back({Option, Conditions});
    }
    return true;
  }

  IfrFormSet &Set_;
  std::string &Error_;
  IfrForm *Form_ = nullptr;
};

} // namespace

UINT16 IfrValueWidth(UINT8 Type)
{
  switch (Type) {
  case EFI_IFR_TYPE_NUM_SIZE_8:
  case EFI_IFR_TYPE_BOOLEAN:
    return 1;
  case EFI_IFR_TYPE_NUM_SIZE_16:
  // A string value is a string id, hence 2 bytes however long the text is. The text's room in a
  // store is worked out in ReadQuestion instead.
  case EFI_IFR_TYPE_STRING:
    return 2;
  case EFI_IFR_TYPE_NUM_SIZE_32:
    return 4;
  case EFI_IFR_TYPE_NUM_SIZE_64:
    return 8;
  // These are the sizes of the packed structures: hour, minute and second are a byte each, and a
  // date is a 16-bit year with a month and a day.
  case EFI_IFR_TYPE_TIME:
    return 3;
  case EFI_IFR_TYPE_DATE:
    return 4;
  case EFI_IFR_TYPE_REF:
    return sizeof(EFI_HII_REF);
  default:
    return 0;
  }
}

// The pointer leads into VarStores and is good until that vector next changes.
const IfrVarStore *IfrFormSet::VarStore(EFI_VARSTORE_ID Id) const
{
  for (const IfrVarStore &Store : VarStores) {
    if (Store.Id == Id) {
      return &Store;
    }
  }
  return nullptr;
}

const IfrForm *IfrFormSet::Form(EFI_FORM_ID Id) const
{
  if (Id == 0) {
    return Forms.empty() ? nullptr : &Forms.front();
  }
  for (const IfrForm &Candidate : Forms) {
    if (Candidate.Id == Id) {
      return &Candidate;
    }
  }
  return nullptr;
}

// Searches all forms of the set; when an id is repeated, the first in package order wins.
const IfrStatement *IfrFormSet::Question(EFI_QUESTION_ID Id) const
{
  for (const IfrForm &Candidate : Forms) {
    for (const IfrStatement &Statement : Candidate.Statements) {
      if (Statement.IsQuestion && Statement.QuestionId == Id) {
        return &Statement;
      }
    }
  }
  return nullptr;
}

bool IfrFormSet::Matches(const EFI_GUID &Wanted) const
{
  if (SameGuid(Guid, Wanted)) {
    return true;
  }
  for (const EFI_GUID &Class : ClassGuids) {
    if (SameGuid(Class, Wanted)) {
      return true;
    }
  }
  return false;
}

const IfrFormSet *IfrPackageList::Find(const EFI_GUID &Wanted) const
{
  for (const IfrFormSet &Set : FormSets_) {
    if (Set.Matches(Wanted)) {
      return &Set;
    }
  }
  return nullptr;
}

std::unique_ptr<IfrPackageList> IfrPackageList::Parse(const UINT8 *List, size_t Size, std::string &Error)
{
  if (List == nullptr || Size < sizeof(EFI_HII_PACKAGE_LIST_HEADER)) {
    Error = "the package list is shorter than its header";
    return nullptr;
  }
  std::unique_ptr<IfrPackageList> Parsed(new IfrPackageList());
  // The nodes will point into this copy, so it must not be resized once a package has been parsed.
  Parsed->Bytes_.assign(List, List + Size);
  const UINT32 ListLength = Field<UINT32>(List, OFFSET_OF(EFI_HII_PACKAGE_LIST_HEADER, PackageLength));
  // The smaller of the stated and the real size bounds the walk, so neither an overstated length
  // nor trailing bytes are followed.
  const size_t End = ListLength < Size ? ListLength : Size;
  size_t Offset = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  while (Offset + sizeof(EFI_HII_PACKAGE_HEADER) <= End) {
    const UINT32 Header = Field<UINT32>(List, Offset);
    // The low 24 bits hold the length and the top byte the type: 0x02000040 is a forms package of
    // 64 bytes.
    const size_t Length = Header & 0xFFFFFF;
    const UINT8 Type = UINT8(Header >> 24);
    // A length of 0 would leave Offset where it is and never end the loop.
    if (Length < sizeof(EFI_HII_PACKAGE_HEADER) || Length > End - Offset) {
      Error = "a package's length does not fit the list";
      return nullptr;
    }
    if (Type == EFI_HII_PACKAGE_END) {
      break;
    }
    if (Type == EFI_HII_PACKAGE_FORMS) {
      if (!Parsed->ParsePackage(Offset, Length, Error)) {
        return nullptr;
      }
      // The copies keep their headers and order, so a forms package added, removed or moved
      // changes these bytes too.
      Parsed->FormsBytes_.insert(Parsed->FormsBytes_.end(), List + Offset, List + Offset + Length);
    }
    Offset += Length;
  }
  return Parsed;
}

// Builds the tree with Open as the stack of scopes still awaiting their END. A new node goes into
// the innermost open scope or, with none open, among the roots. Form sets are read only after
// every scope has closed.
bool IfrPackageList::ParsePackage(size_t Offset, size_t Length, std::string &Error)
{
  const UINT8 *Base = Bytes_.data() + Offset;
  std::deque<IfrNode> Roots;
  // These point into Children vectors, which is sound because a node gets no further sibling until
  // its END has taken it off this stack.
  std::vector<IfrNode *> Open;
  size_t At = sizeof(EFI_HII_PACKAGE_HEADER);
  while (At < Length) {
    if (Length - At < sizeof(EFI_IFR_OP_HEADER)) {
      Error = "an opcode is cut off at the end of its package";
      return false;
    }
    const UINT8 *Op = Base + At;
    // The top bit of the second byte opens a scope and the other seven are the length: 0x97 is a
    // 23-byte opcode with a scope.
    const UINT8 OpLength = Op[1] & 0x7F;
    const bool Scope = (Op[1] & 0x80) != 0;
    if (OpLength < sizeof(EFI_IFR_OP_HEADER) || OpLength > Length - At) {
      Error = "opcode " + std::to_string(Op[0]) + " at byte " + std::to_string(At) + " has length " +
              std::to_string(OpLength);
      return false;
    }
    // Tested once here, so that FormSetReader may read the fixed fields of the listed opcodes
    // directly.
    if (OpLength < MinimumLengthOf(Op[0])) {
      Error = "opcode " + std::to_string(Op[0]) + " at byte " + std::to_string(At) + " is too short";
      return false;
    }
    At += OpLength;
    if (Op[0] == EFI_IFR_END_OP) {
      if (Open.empty()) {
        Error = "an END closes no scope";
        return false;
      }
      Open.pop_back();
      continue;
    }
    IfrNode Node;
    Node.Op = Op;
    Node.Code = Op[0];
    Node.Length = OpLength;
    std::vector<IfrNode> *Siblings = Open.empty() ? nullptr : &Open.back()->Children;
    IfrNode *Added = nullptr;
    if (Siblings == nullptr) {
      Added = &Roots.emplace_back(std::move(Node));
    } else {
      Added = &Siblings->emplace_back(std::move(Node));
    }
    if (Scope) {
      if (Open.size() >= kMaxDepth) {
        Error = "scopes nest too deep";
        return false;
      }
      Open.push_back(Added);
    }
  }
  if (!Open.empty()) {
    Error = "a scope is not closed";
    return false;
  }
  for (IfrNode &Root : Roots) {
    // The node moves to its lasting place before it is read, because the form set keeps pointers
    // to it. Growing the deque leaves the roots of earlier packages where they are.
    Roots_.push_back(std::move(Root));
    const IfrNode &Kept = Roots_.back();
    if (Kept.Code != EFI_IFR_FORM_SET_OP) {
      // Other top-level opcodes stay in the tree but yield no form set.
      continue;
    }
    IfrFormSet Set;
    FormSetReader Reader(Set, Error);
    if (!Reader.Read(Kept)) {
      return false;
    }
    FormSets_.push_back(std::move(Set));
  }
  return true;
}

} // namespace Host
