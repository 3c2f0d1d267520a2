-- A secured database: its users are in the workgroup file SYSTEM.MDW.
CREATE TABLE Staff (Name TEXT, Role TEXT, Room TEXT);
INSERT INTO Staff VALUES
  ('Ada Byron', 'Analyst', '101'),
  ('Alan Turing', 'Cryptographer', '8'),
  ('Grace Hopper', 'Admiral', '1');
