-- The example shop: orders to query and report on, record rights for the
-- add, edit and delete forms, and members to mail.
CREATE TABLE Orders (
  OrderID INTEGER PRIMARY KEY,
  Customer TEXT NOT NULL,
  Region TEXT NOT NULL,
  Product TEXT NOT NULL,
  Qty INTEGER NOT NULL DEFAULT 1,
  Price REAL NOT NULL DEFAULT 0,
  Status TEXT NOT NULL DEFAULT 'Open'
);
INSERT INTO Orders (OrderID, Customer, Region, Product, Qty, Price, Status) VALUES
  (1, 'Ada Byron', 'North', 'Widget', 12, 2.5, 'Shipped'),
  (2, 'Alan Turing', 'North', 'Gadget', 3, 19.99, 'Open'),
  (3, 'Grace Hopper', 'South', 'Widget', 40, 2.5, 'Shipped'),
  (4, 'Edsger Dijkstra', 'East', 'Sprocket', 7, 4.75, 'Open'),
  (5, 'Barbara Liskov', 'South', 'Gadget', 1, 19.99, 'Shipped'),
  (6, 'Donald Knuth', 'West', 'Widget', 64, 2.5, 'Open'),
  (7, 'Frances Allen', 'East', 'Gizmo', 5, 12.0, 'Shipped'),
  (8, 'Ken Thompson', 'West', 'Sprocket', 20, 4.75, 'Shipped'),
  (9, 'Dennis Ritchie', 'North', 'Gizmo', 2, 12.0, 'Open'),
  (10, 'Margaret Hamilton', 'South', 'Sprocket', 15, 4.75, 'Open'),
  (11, 'John Backus', 'East', 'Widget', 9, 2.5, 'Shipped'),
  (12, 'Radia Perlman', 'West', 'Gadget', 4, 19.99, 'Open'),
  (13, 'Niklaus Wirth', 'North', 'Sprocket', 11, 4.75, 'Shipped'),
  (14, 'Sophie Wilson', 'South', 'Gizmo', 6, 12.0, 'Open'),
  (15, 'Tony Hoare', 'East', 'Gadget', 2, 19.99, 'Shipped'),
  (16, 'Jean Sammet', 'West', 'Widget', 30, 2.5, 'Open');

-- Anyone may add, edit and delete orders; nobody may write to Members.
CREATE TABLE WWWSecurity (
  TableName TEXT,
  RecID TEXT,
  RecReadPublic TEXT,
  PrivateRecReadList TEXT,
  RecWritePublic TEXT,
  PrivateRecWriteList TEXT
);
INSERT INTO WWWSecurity VALUES ('Orders', 'ALL', 'Yes', NULL, 'Yes', NULL);
INSERT INTO WWWSecurity VALUES ('Members', 'ALL', 'Yes', NULL, 'No', NULL);

CREATE TABLE Members (FirstName TEXT, LastName TEXT, Email TEXT);
INSERT INTO Members VALUES
  ('Ada', 'Byron', 'ada@example.org'),
  ('Alan', 'Turing', 'alan@example.org'),
  ('Grace', 'Hopper', 'grace@example.org'),
  ('Donald', 'Knuth', NULL);

CREATE TABLE Membership (GroupName TEXT, FirstName TEXT, LastName TEXT);
INSERT INTO Membership VALUES
  ('Sales', 'Ada', 'Byron'),
  ('Sales', 'Grace', 'Hopper'),
  ('Support', 'Alan', 'Turing'),
  ('Support', 'Donald', 'Knuth');
