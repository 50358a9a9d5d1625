; A small program: two procedures used before they are defined.

x.l = Add(1, 2)
Greet("world")

Procedure.l Add(a.l, b.l)
  ProcedureReturn a + b
EndProcedure

procedure Greet(name.s)
  Debug "Hello, " + name
EndProcedure
