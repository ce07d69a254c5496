-- The embedded demo database: a small shop, enough to try every feature.
-- Related tables with keys and defaults, views, triggers and a few thousand
-- rows. The rows after the first few are made by the script itself, the same
-- every time.
PRAGMA foreign_keys = ON;

CREATE TABLE Categories (
  CategoryId INTEGER PRIMARY KEY,
  Name NVARCHAR(50) NOT NULL UNIQUE,
  Description NVARCHAR(200)
);

CREATE TABLE Suppliers (
  SupplierId INTEGER PRIMARY KEY,
  Name NVARCHAR(100) NOT NULL,
  Country NVARCHAR(60) NOT NULL DEFAULT 'Sweden',
  Phone NVARCHAR(30)
);

CREATE TABLE Customers (
  CustomerId INTEGER PRIMARY KEY,
  Name NVARCHAR(100) NOT NULL,
  City NVARCHAR(60),
  Country NVARCHAR(60),
  Email NVARCHAR(120),
  CreatedAt DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE Products (
  ProductId INTEGER PRIMARY KEY,
  Name NVARCHAR(100) NOT NULL,
  CategoryId INT REFERENCES Categories(CategoryId),
  SupplierId INT REFERENCES Suppliers(SupplierId),
  Price DECIMAL(10,2) NOT NULL DEFAULT 0,
  InStock BIT NOT NULL DEFAULT 1,
  Stock INT NOT NULL DEFAULT 0,
  Notes NTEXT
);

CREATE TABLE Employees (
  EmployeeId INTEGER PRIMARY KEY,
  Name NVARCHAR(100) NOT NULL,
  Title NVARCHAR(60) NOT NULL DEFAULT 'Sales',
  HiredOn DATE NOT NULL,
  ManagerId INT REFERENCES Employees(EmployeeId)
);

CREATE TABLE Orders (
  OrderId INTEGER PRIMARY KEY,
  CustomerId INT NOT NULL REFERENCES Customers(CustomerId),
  EmployeeId INT REFERENCES Employees(EmployeeId),
  OrderDate DATE NOT NULL,
  Status NVARCHAR(20) NOT NULL DEFAULT 'open',
  ShippedOn DATE
);

CREATE TABLE OrderLines (
  OrderId INT NOT NULL REFERENCES Orders(OrderId),
  LineNo INT NOT NULL,
  ProductId INT NOT NULL REFERENCES Products(ProductId),
  Quantity INT NOT NULL DEFAULT 1,
  UnitPrice DECIMAL(10,2) NOT NULL,
  PRIMARY KEY (OrderId, LineNo)
);

CREATE TABLE Payments (
  PaymentId INTEGER PRIMARY KEY,
  OrderId INT NOT NULL REFERENCES Orders(OrderId),
  PaidOn DATE NOT NULL,
  Amount DECIMAL(10,2) NOT NULL,
  Method NVARCHAR(20) NOT NULL DEFAULT 'card'
);

CREATE TABLE StockMovements (
  MovementId INTEGER PRIMARY KEY AUTOINCREMENT,
  ProductId INT NOT NULL REFERENCES Products(ProductId),
  Quantity INT NOT NULL,
  Reason NVARCHAR(40) NOT NULL,
  MovedAt DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX IX_Orders_CustomerId ON Orders(CustomerId);
CREATE INDEX IX_OrderLines_ProductId ON OrderLines(ProductId);
CREATE INDEX IX_Payments_OrderId ON Payments(OrderId);

-- Every order line takes its quantity from the stock and records the movement.
CREATE TRIGGER trg_OrderLines_Stock AFTER INSERT ON OrderLines
BEGIN
  UPDATE Products SET Stock = Stock - NEW.Quantity WHERE ProductId = NEW.ProductId;
  INSERT INTO StockMovements (ProductId, Quantity, Reason, MovedAt)
    VALUES (NEW.ProductId, -NEW.Quantity, 'order ' || NEW.OrderId,
            (SELECT OrderDate FROM Orders WHERE OrderId = NEW.OrderId));
END;

-- A closed order is shipped: it gets its shipping date when it has none.
CREATE TRIGGER trg_Orders_Closed AFTER UPDATE OF Status ON Orders
WHEN NEW.Status = 'closed' AND NEW.ShippedOn IS NULL
BEGIN
  UPDATE Orders SET ShippedOn = date('now') WHERE OrderId = NEW.OrderId;
END;

-- A product without stock is not in stock.
CREATE TRIGGER trg_Products_InStock AFTER UPDATE OF Stock ON Products
BEGIN
  UPDATE Products SET InStock = CASE WHEN NEW.Stock > 0 THEN 1 ELSE 0 END WHERE ProductId = NEW.ProductId;
END;

CREATE VIEW OrderTotals AS
  SELECT o.OrderId, c.Name AS Customer, o.OrderDate, o.Status,
         SUM(l.Quantity * l.UnitPrice) AS Total
  FROM Orders o
  JOIN Customers c ON c.CustomerId = o.CustomerId
  JOIN OrderLines l ON l.OrderId = o.OrderId
  GROUP BY o.OrderId, c.Name, o.OrderDate, o.Status;

CREATE VIEW CustomerSales AS
  SELECT c.CustomerId, c.Name, c.City, c.Country,
         COUNT(DISTINCT o.OrderId) AS Orders,
         SUM(l.Quantity * l.UnitPrice) AS Revenue
  FROM Customers c
  JOIN Orders o ON o.CustomerId = c.CustomerId
  JOIN OrderLines l ON l.OrderId = o.OrderId
  GROUP BY c.CustomerId, c.Name, c.City, c.Country;

CREATE VIEW ProductSales AS
  SELECT p.ProductId, p.Name, k.Name AS Category,
         SUM(l.Quantity) AS Sold, SUM(l.Quantity * l.UnitPrice) AS Revenue
  FROM Products p
  JOIN Categories k ON k.CategoryId = p.CategoryId
  LEFT JOIN OrderLines l ON l.ProductId = p.ProductId
  GROUP BY p.ProductId, p.Name, k.Name;

CREATE VIEW OpenOrders AS
  SELECT o.OrderId, c.Name AS Customer, e.Name AS Employee, o.OrderDate
  FROM Orders o
  JOIN Customers c ON c.CustomerId = o.CustomerId
  LEFT JOIN Employees e ON e.EmployeeId = o.EmployeeId
  WHERE o.Status = 'open';

INSERT INTO Categories (CategoryId, Name, Description) VALUES
  (1, 'Furniture', 'Desks, chairs and shelves'),
  (2, 'Lighting', 'Lamps and bulbs'),
  (3, 'Paper', 'Notebooks, pads and cards'),
  (4, 'Writing', 'Pens, pencils and ink'),
  (5, 'Storage', 'Boxes, files and folders'),
  (6, 'Electronics', 'Cables, keyboards and mice');

INSERT INTO Suppliers (SupplierId, Name, Country, Phone) VALUES
  (1, 'Nordic Oak AB', 'Sweden', '+46 8 555 010'),
  (2, 'Lumen GmbH', 'Germany', '+49 30 555 020'),
  (3, 'Carta Srl', 'Italy', '+39 02 555 030'),
  (4, 'Inkwell Ltd', 'United Kingdom', '+44 20 555 040'),
  (5, 'Boxworks BV', 'Netherlands', '+31 20 555 050'),
  (6, 'Circuit Oy', 'Finland', NULL);

INSERT INTO Employees (EmployeeId, Name, Title, HiredOn, ManagerId) VALUES
  (1, 'Greta Holm', 'Manager', '2019-03-01', NULL),
  (2, 'Jonas Berg', 'Sales', '2020-05-11', 1),
  (3, 'Mira Sandell', 'Sales', '2021-01-18', 1),
  (4, 'Oskar Lind', 'Sales', '2021-09-06', 1),
  (5, 'Petra Nyman', 'Support', '2022-02-14', 1),
  (6, 'Rasmus Ek', 'Sales', '2022-10-03', 1),
  (7, 'Sofia Dahl', 'Sales', '2023-04-24', 1),
  (8, 'Tove Strand', 'Support', '2024-01-08', 1);

INSERT INTO Customers (CustomerId, Name, City, Country, Email, CreatedAt) VALUES
  (1, 'Ada Lindqvist', 'Uppsala', 'Sweden', 'ada@example.org', '2025-01-14 09:12:00'),
  (2, 'Bruno Keller', 'Basel', 'Switzerland', 'bruno@example.org', '2025-02-03 16:40:00'),
  (3, 'Chiara Neri', 'Torino', 'Italy', NULL, '2025-03-21 11:05:30'),
  (4, 'Dmitri Volkov', 'Tartu', 'Estonia', 'dmitri@example.org', '2025-04-09 08:00:00'),
  (5, 'Élodie Martin', 'Lyon', 'France', 'elodie@example.org', '2025-05-30 13:45:10');

-- Customers 6 to 250.
WITH RECURSIVE
  n(i) AS (SELECT 6 UNION ALL SELECT i + 1 FROM n WHERE i < 250),
  firsts(k, v) AS (VALUES (0, 'Anna'), (1, 'Bo'), (2, 'Clara'), (3, 'David'), (4, 'Eva'), (5, 'Filip'),
                          (6, 'Greta'), (7, 'Hugo'), (8, 'Ines'), (9, 'Jakob'), (10, 'Karin'), (11, 'Leo'),
                          (12, 'Maja'), (13, 'Nils'), (14, 'Olga'), (15, 'Pavel'), (16, 'Rosa')),
  lasts(k, v) AS (VALUES (0, 'Andersson'), (1, 'Bauer'), (2, 'Costa'), (3, 'Dubois'), (4, 'Eriksen'),
                         (5, 'Fischer'), (6, 'García'), (7, 'Horvat'), (8, 'Jansen'), (9, 'Kowalski'),
                         (10, 'Larsen'), (11, 'Moreau'), (12, 'Novak'), (13, 'Olsen'), (14, 'Petrov'),
                         (15, 'Rossi'), (16, 'Schmidt'), (17, 'Virtanen'), (18, 'Weber')),
  places(k, city, country) AS (VALUES (0, 'Stockholm', 'Sweden'), (1, 'Göteborg', 'Sweden'), (2, 'Oslo', 'Norway'),
                                      (3, 'Helsinki', 'Finland'), (4, 'Berlin', 'Germany'), (5, 'Hamburg', 'Germany'),
                                      (6, 'Amsterdam', 'Netherlands'), (7, 'Milano', 'Italy'), (8, 'Paris', 'France'),
                                      (9, 'Wien', 'Austria'), (10, 'Praha', 'Czechia'), (11, 'København', 'Denmark'))
INSERT INTO Customers (CustomerId, Name, City, Country, Email, CreatedAt)
SELECT i, f.v || ' ' || l.v, p.city, p.country,
       CASE WHEN i % 9 = 0 THEN NULL ELSE lower(f.v) || '.' || i || '@example.org' END,
       datetime('2023-01-01 08:00:00', '+' || (i * 2) || ' days', '+' || (i * 37 % 540) || ' minutes')
FROM n
JOIN firsts f ON f.k = i % 17
JOIN lasts l ON l.k = (i * 7) % 19
JOIN places p ON p.k = (i * 5) % 12;

INSERT INTO Products (ProductId, Name, CategoryId, SupplierId, Price, InStock, Stock, Notes) VALUES
  (1, 'Oak desk', 1, 1, 349.00, 1, 250, 'Solid oak, 160 x 80 cm'),
  (2, 'Desk lamp', 2, 2, 39.90, 1, 200, NULL),
  (3, 'Office chair', 1, 1, 189.50, 1, 182, 'Back in stock in spring'),
  (4, 'Notebook, A5', 3, 3, 4.20, 1, 900, 'Dotted, 120 pages'),
  (5, 'Fountain pen', 4, 4, 24.00, 1, 300, 'Fine nib');

-- Products 6 to 60.
WITH RECURSIVE
  n(i) AS (SELECT 6 UNION ALL SELECT i + 1 FROM n WHERE i < 60),
  kinds(k, cat, v, price) AS (VALUES (0, 1, 'Shelf', 79.0), (1, 2, 'Floor lamp', 59.0), (2, 3, 'Sketch pad', 6.5),
                                     (3, 4, 'Pencil set', 8.9), (4, 5, 'Archive box', 12.0), (5, 6, 'USB cable', 9.5),
                                     (6, 1, 'Side table', 119.0), (7, 2, 'LED bulb', 4.9), (8, 3, 'Index cards', 3.2),
                                     (9, 4, 'Ink bottle', 11.0), (10, 5, 'Ring binder', 5.5), (11, 6, 'Keyboard', 45.0)),
  styles(k, v) AS (VALUES (0, 'Classic'), (1, 'Nordic'), (2, 'Compact'), (3, 'Pro'), (4, 'Studio'))
INSERT INTO Products (ProductId, Name, CategoryId, SupplierId, Price, InStock, Stock, Notes)
SELECT i, s.v || ' ' || lower(k.v), k.cat, k.cat,
       round(k.price * (1 + (i % 5) * 0.15), 2), 1, 400 + (i * 13) % 300,
       CASE WHEN i % 4 = 0 THEN 'Model ' || i || char(10) || 'Ships in two days' ELSE NULL END
FROM n
JOIN kinds k ON k.k = i % 12
JOIN styles s ON s.k = (i / 12) % 5;

-- 1500 orders over two years.
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500)
INSERT INTO Orders (OrderId, CustomerId, EmployeeId, OrderDate, Status, ShippedOn)
SELECT i, 1 + (i * 2654435761 % 4294967291) % 250, 2 + (i * 40503 % 65521) % 7,
       date('2024-01-01', '+' || (i * 487 / 1000) || ' days'),
       CASE WHEN i > 1440 OR i % 23 = 0 THEN 'open' ELSE 'closed' END,
       CASE WHEN i > 1440 OR i % 23 = 0 THEN NULL
            ELSE date('2024-01-01', '+' || (i * 487 / 1000 + 2 + i % 4) || ' days') END
FROM n;

-- One to four lines per order (the stock trigger records each).
WITH RECURSIVE lines(no) AS (SELECT 1 UNION ALL SELECT no + 1 FROM lines WHERE no < 4)
INSERT INTO OrderLines (OrderId, LineNo, ProductId, Quantity, UnitPrice)
SELECT o.OrderId, l.no, p.ProductId, 1 + ((o.OrderId * 31 + l.no * 17) % 11) % 5, p.Price
FROM Orders o
JOIN lines l ON l.no <= 1 + (o.OrderId * 7 + o.OrderId / 3) % 4
JOIN Products p ON p.ProductId = 1 + ((o.OrderId * 2654435761 + l.no * 40503) % 4294967291) % 60
ORDER BY o.OrderId, l.no;

-- Closed orders are paid in full.
INSERT INTO Payments (OrderId, PaidOn, Amount, Method)
SELECT o.OrderId, o.ShippedOn, t.Total,
       CASE o.OrderId % 3 WHEN 0 THEN 'invoice' WHEN 1 THEN 'card' ELSE 'transfer' END
FROM Orders o
JOIN (SELECT OrderId, SUM(Quantity * UnitPrice) AS Total FROM OrderLines GROUP BY OrderId) t ON t.OrderId = o.OrderId
WHERE o.Status = 'closed'
ORDER BY o.OrderId;
