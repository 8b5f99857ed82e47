# Lists the functions the installed headers declare that no installed library defines for an application to link.
#   awk -v prefix=<include dir>/ -f UnexportedDeclarations.awk <symbols> <AST>
# <symbols>: nm output of the installed libraries (their dynamic symbols, and the global ones of static archives).
# <AST>: clang's JSON AST dump (-Xclang -ast-dump=json) of one file that includes every installed header, as clang
# prints it (two-space indent, one attribute per line), optionally cut down to the lines this script reads.
# Prints "<header>\t<mangled name>" for each function, class members included, that a header under <prefix>
# declares, that no header defines (in-class body, inline, constexpr, defaulted, deleted, pure) and that no library
# exports. Templates, implicit members and functions local to a body are left out: the compiler makes them where
# they are used.
#
# The dump writes a location's "file" only when it changes, so the current file is followed in document order; the
# "file" of an "includedFrom" object names the includer and is not a location. A node's attributes come before its
# "inner" children, each at the indent of the node's "kind".

function value(line) {
  sub(/^[^:]*: /, "", line)
  sub(/,$/, "", line)
  gsub(/"/, "", line)
  return line
}

function isFunction(kind) {
  return kind == "FunctionDecl" || kind == "CXXMethodDecl" || kind == "CXXConstructorDecl" ||
         kind == "CXXDestructorDecl" || kind == "CXXConversionDecl"
}

function finish(i,    m) {
  m = mangled[i]
  if (!isFunction(kind[i]) || m == "" || inherited[i] || index(file[i], prefix) != 1) {
    return
  }
  if (defines[i]) {
    defined[m] = 1
  } else if (!(m in declared)) {
    declared[m] = substr(file[i], length(prefix) + 1)
  }
}

# The symbol list first.
FILENAME == ARGV[1] {
  if (NF >= 3) {
    exported[$3] = 1
  }
  next
}

{
  match($0, /^ */)
  indent = RLENGTH
}

/^ *"kind": / {
  while (top > 0 && indent <= depth[top]) {
    finish(top--)
  }
  # A child node sits two levels of nesting (the "inner" array, its element) below its parent; a "kind" anywhere
  # else belongs to a reference to a declaration inside an attribute, not to a node.
  if (top > 0 && indent != depth[top] + 4) {
    next
  }
  k = value($0)
  if (top > 0 && isFunction(kind[top]) && (k == "CompoundStmt" || k == "CXXTryStmt")) {
    defines[top] = 1
  }
  parent = top
  top++
  depth[top] = indent
  kind[top] = k
  mangled[top] = ""
  file[top] = ""
  defines[top] = 0
  anonymous[top] = (k == "NamespaceDecl")
  inherited[top] = 0
  if (parent > 0) {
    inherited[top] = inherited[parent] || anonymous[parent] || isFunction(kind[parent]) || kind[parent] ~ /Template/
  }
  next
}

/^ *"includedFrom": / {
  includer = 1
  next
}

/^ *"file": / {
  if (includer) {
    includer = 0
  } else {
    current = value($0)
  }
  next
}

top > 0 && indent == depth[top] {
  if ($0 ~ /^ *"range": /) {
    # The location ("loc") is complete: its file is the current one.
    file[top] = current
  } else if ($0 ~ /^ *"mangledName": /) {
    mangled[top] = value($0)
  } else if ($0 ~ /^ *"name": / && kind[top] == "NamespaceDecl") {
    anonymous[top] = 0
  } else if ($0 ~ /^ *"(isImplicit|inline|pure|constexpr|explicitlyDeleted)": true/ ||
             $0 ~ /^ *"explicitlyDefaulted": /) {
    defines[top] = 1
  } else if ($0 ~ /^ *"storageClass": "static"/ && kind[top] == "FunctionDecl") {
    # Internal linkage: each including file has its own.
    defines[top] = 1
  }
}

END {
  while (top > 0) {
    finish(top--)
  }
  for (m in declared) {
    if (m in defined || m in exported) {
      continue
    }
    # A constructor or destructor is linked by its complete-object symbol (C1, D1) or, from a derived class, by its
    # base-object one (C2, D2); a compiler may emit only the latter for an abstract class.
    base = m
    if (sub(/C1E/, "C2E", base) || sub(/D1E/, "D2E", base)) {
      if (base in exported) {
        continue
      }
    }
    print declared[m] "\t" m
  }
}
